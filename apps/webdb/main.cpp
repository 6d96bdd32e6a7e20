// webdb: command-line client for running SQL, importing CSV, schema scripts and REST calls.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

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

// Edit distance (insertions, deletions, substitutions, swaps of neighbours) between a and b.
size_t Distance(std::string_view a, std::string_view b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

// The message for a first word that names no subcommand: the nearest name when one is close
// (at most two edits, or the word starts it), and the list of subcommands.
std::string UnknownCommand(const CLI::App& app, const std::string& word) {
  std::string names;
  std::string nearest;
  size_t best = 3;
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
    const std::string& name = sub->get_name();
    names += (names.empty() ? "" : ", ") + name;
    const size_t d = name.starts_with(word) ? 1 : Distance(word, name);
    if (d < best) {
      best = d;
      nearest = name;
    }
  }
  std::string message = "unknown command '" + word + "'";
  if (!nearest.empty()) message += "; did you mean '" + nearest + "'?";
  return message + "\ncommands: " + names + " (webdb --help)";
}

// Whether the first argument is a word that names no subcommand.
bool IsUnknownCommand(const CLI::App& app, int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '-' || argv[1][0] == '\0') return false;
  const std::string_view word = argv[1];
  const auto subs = app.get_subcommands([](const CLI::App*) { return true; });
  return std::none_of(subs.begin(), subs.end(), [&](const CLI::App* s) { return s->check_name(std::string(word)); });
}

// The subcommand the command line chose, for a pointer to its help; empty for none.
std::string ChosenCommand(const CLI::App& app) {
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App* s) { return s->parsed(); }))
    return sub->get_name();
  return {};
}

} // namespace

int main(int argc, char** argv) {
  // The main thread is the GUI thread: remote calls wait on it, their client passes run on it.
  webdb::Application::Instance().BindGuiThread();
  webdb::remote::InstallRemoteSQL();
  CLI::App app{"webdb: run SQL against SQLite files and ODBC data sources, import CSV files, "
               "generate schema scripts and call REST services",
               "webdb"};
  app.set_version_flag("--version", std::string("webdb ") + WEBDB_VERSION);
  app.require_subcommand(0, 1);
  app.footer("Run 'webdb COMMAND --help' for a command's options and an example.");
  int exit_code = 0;
  webdb::cli::AddSqlCommand(app, exit_code);
  webdb::cli::AddImportCommand(app, exit_code);
  webdb::cli::AddSchemaCommand(app, exit_code);
  webdb::cli::AddRestCommand(app, exit_code);
  if (IsUnknownCommand(app, argc, argv)) {
    PrintError(UnknownCommand(app, argv[1]));
    return 1;
  }
  try {
    app.parse(argc, argv);
    if (app.get_subcommands().empty()) {
      // `webdb` alone: what it can do, the same text as --help.
      std::cout << app.help();
      return CheckOutput(0);
    }
  } catch (const CLI::CallForHelp& e) {
    return CheckOutput(app.exit(e));
  } catch (const CLI::CallForAllHelp& e) {
    return CheckOutput(app.exit(e));
  } catch (const CLI::CallForVersion& e) {
    return CheckOutput(app.exit(e));
  } catch (const CLI::ParseError& e) {
    // A refused command line is an error like any other, with a pointer to the usage.
    const std::string chosen = ChosenCommand(app);
    PrintError(std::string(e.what()) + "\nsee 'webdb " + (chosen.empty() ? "" : chosen + " ") + "--help'");
    return webdb::cli::RefusedLineExitCode(app);
  } catch (const webdb::cli::ExitCodeError& e) {
    std::cout.flush();
    std::fflush(stdout);
    PrintError(e.what());
    return e.Code();
  } catch (const std::exception& e) {
    // Every subcommand reports its failure here: the message on standard error, exit code 1.
    std::cout.flush();
    std::fflush(stdout);
    PrintError(e.what());
    return 1;
  }
  return CheckOutput(exit_code);
}
