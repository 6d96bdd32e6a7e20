// Subcommands of the webdb program; each file cmd_*.cpp adds one to the parser.
#pragma once

#include <stdexcept>
#include <string>

#include <CLI/CLI.hpp>

namespace webdb::cli {

// Each Add* registers its subcommand; the callback it sets runs the command and stores the
// exit code in `exit_code`.
void AddSqlCommand(CLI::App& app, int& exit_code);
void AddImportCommand(CLI::App& app, int& exit_code);
void AddSchemaCommand(CLI::App& app, int& exit_code);
void AddRestCommand(CLI::App& app, int& exit_code);

// A failure that ends the program with an exit code other than 1 (its message still goes to
// standard error as "webdb: …"); for commands whose 1 already means an answer.
class ExitCodeError : public std::runtime_error {
public:
  ExitCodeError(const std::string& message, int code) : std::runtime_error(message), code_(code) {}
  [[nodiscard]] int Code() const { return code_; }

private:
  int code_;
};

// The exit code of a command line the parser refused: 2 when it asked `schema … exists`
// (whose 1 means "no such table"), 1 otherwise.
int RefusedLineExitCode(CLI::App& app);

} // namespace webdb::cli
