// webdb: command-line client for running SQL, importing CSV, schema scripts and REST calls.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>

#include "commands.h"
#include "webdb/client/remote.h"
#include "webdb/platform/application.h"

namespace {

// Writes "webdb: " + message to standard error. A message of several lines (a server's error
// with its detail lines, a file name with a line break) stays recognisable as one error:
// every further line starts with "webdb:   ". CR LF, CR and LF all end a line; line breaks at
// the end are dropped.
void PrintError(std::string_view message) {
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
    message.remove_suffix(1);
  std::string out = "webdb: ";
  for (size_t i = 0; i < message.size(); ++i) {
    const char c = message[i];
    if (c != '\r' && c != '\n') {
      out += c;
      continue;
    }
    if (c == '\r' && i + 1 < message.size() && message[i + 1] == '\n')
      ++i;
    out += "\nwebdb:   ";
  }
  out += '\n';
  std::fwrite(out.data(), 1, out.size(), stderr);
}

// Output that could not be written (a full disk, for one) fails the command too: the
// message on standard error and exit code 1 instead of a silent success.
int CheckOutput(int exit_code) {
  std::cout.flush();
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0 && std::cout.good()) return exit_code;
  std::fprintf(stderr, "webdb: cannot write the output: %s\n", std::strerror(errno));
  return 1;
}

} // namespace

int main(int argc, char** argv) {
  // The main thread is the GUI thread: remote calls wait on it, their client passes run on it.
  webdb::Application::Instance().BindGuiThread();
  webdb::remote::InstallRemoteSQL();
  CLI::App app{"webdb: run SQL against SQLite files and ODBC data sources, import CSV files, "
               "generate schema scripts and call REST services"};
  app.require_subcommand(1);
  int exit_code = 0;
  webdb::cli::AddSqlCommand(app, exit_code);
  webdb::cli::AddImportCommand(app, exit_code);
  webdb::cli::AddSchemaCommand(app, exit_code);
  webdb::cli::AddRestCommand(app, exit_code);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help ends with 0; a refused command line prints the parser's message and ends with 1,
    // like every other failure.
    return CheckOutput(app.exit(e) == 0 ? 0 : 1);
  } catch (const std::exception& e) {
    // Every subcommand reports its failure here: the message on standard error, exit code 1.
    std::cout.flush();
    std::fflush(stdout);
    PrintError(e.what());
    return 1;
  }
  return CheckOutput(exit_code);
}
