// Subcommands of the webdb program; each file cmd_*.cpp adds one to the parser.
#pragma once

#include <CLI/CLI.hpp>

namespace webdb::cli {

// Each Add* registers its subcommand; the callback it sets runs the command and stores the
// exit code in `exit_code`.
void AddSqlCommand(CLI::App& app, int& exit_code);
void AddImportCommand(CLI::App& app, int& exit_code);
void AddSchemaCommand(CLI::App& app, int& exit_code);
void AddRestCommand(CLI::App& app, int& exit_code);

} // namespace webdb::cli
