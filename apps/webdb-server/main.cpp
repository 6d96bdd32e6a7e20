// webdb-server: serves the SQLite databases of a data folder, and the ODBC databases the
// operator maps, to webdb clients over the line protocol. Stops on SIGTERM or SIGINT.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "webdb/command/rest_command.h"
#include "webdb/command/rest_host_policy.h"
#include "webdb/server/server_host.h"

namespace {

// "ADDR:PORT" (ADDR may be "[v6]"); false when it is no such text.
bool ParseListen(const std::string& text, std::string& host, uint16_t& port) {
  // The last colon splits the text, so a bracketed IPv6 host such as "[::1]:7433" keeps its inner
  // colons. No colon, an empty host (colon at 0) or an empty port (colon at the end) is refused.
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size())
    return false;
  host = text.substr(0, colon);
  // Brackets are stripped only when both are there with something between them: "[::1]" becomes
  // "::1".
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  const std::string digits = text.substr(colon + 1);
  // Five digits at most, and nothing but digits (no sign or blank), so stoul below sees a
  // non-empty string that fits and cannot throw. "99999" passes this check and is refused by the
  // 65535 test.
  if (digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
    return false;
  const unsigned long value = std::stoul(digits);
  if (value > 65535)
    return false;
  port = static_cast<uint16_t>(value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  webdb::TServerOptions options;
  CLI::App app{"webdb-server: serves SQLite databases under a data folder (and mapped ODBC "
               "databases) to webdb clients over TCP"};
  // Without --listen the server listens on loopback only, on the default port.
  std::string listen = "127.0.0.1:" + std::to_string(webdb::kDefaultServerPort);
  std::vector<std::string> odbc;
  std::vector<std::string> rest_allow;
  bool quiet = false;
  bool verbose = false;
  app.add_option("--listen", listen, "address and port to listen on (port 0: a free one)")
      ->capture_default_str();
  app.add_option("--data", options.data_dir, "folder of the SQLite databases clients may open")
      ->capture_default_str();
  app.add_option("--odbc", odbc,
                 "NAME=CONNECTION-STRING: a client's SQL Server NAME is served by this ODBC "
                 "connection (repeatable)");
  app.add_option("--rest-allow", rest_allow,
                 "HOST[:PORT] the server may make REST calls to for its clients (repeatable; "
                 "*.DOMAIN allows its sub-domains, no port every port); none: no REST calls");
  app.add_option("--grace", options.grace_seconds,
                 "seconds a closed connection's databases stay open for the client to re-bind")
      ->capture_default_str()->check(CLI::Range(0, 86400));
  app.add_option("--max-message-size", options.max_message_size,
                 "largest message, stream or item accepted, in bytes")
      ->capture_default_str()->check(CLI::Range(size_t{1024}, size_t{1} << 31));
  app.add_option("--max-line-length", options.max_line_length, "longest protocol line, in bytes")
      ->capture_default_str()->check(CLI::Range(size_t{256}, size_t{1} << 31));
  app.add_option("--max-connections", options.max_connections, "most clients connected at once")
      ->capture_default_str()->check(CLI::Range(1, 100000));
  app.add_option("--max-databases", options.max_databases,
                 "most databases open at once, over all clients")
      ->capture_default_str()->check(CLI::Range(1, 100000));
  app.add_option("--idle-timeout", options.idle_timeout_seconds,
                 "seconds a client may send nothing before it is disconnected")
      ->capture_default_str()->check(CLI::Range(1, 86400 * 7));
  app.add_option("--read-timeout", options.read_timeout_seconds,
                 "seconds a message may stall half-way (and an answer may wait to be written)")
      ->capture_default_str()->check(CLI::Range(1, 3600));
  app.add_option("--stop-timeout", options.stop_timeout_seconds,
                 "seconds a stop waits for running commands")
      ->capture_default_str()->check(CLI::Range(0, 3600));
  app.add_flag("--quiet", quiet, "log nothing but start-up errors");
  app.add_flag("--verbose", verbose, "also log every message received");
  // On a parse error or --help, CLI11_PARSE returns from main with CLI11's exit code before
  // anything below runs.
  CLI11_PARSE(app, argc, argv);

  if (!ParseListen(listen, options.host, options.port)) {
    std::cerr << "webdb-server: --listen \"" << listen << "\" is not ADDR:PORT\n";
    return 2;
  }
  for (const std::string& item : odbc) {
    // The split is at the first '=', so the connection string may itself hold '=' characters. An
    // empty connection string is accepted.
    const size_t eq = item.find('=');
    if (eq == std::string::npos || eq == 0) {
      std::cerr << "webdb-server: --odbc \"" << item << "\" is not NAME=CONNECTION-STRING\n";
      return 2;
    }
    // A NAME given twice keeps the connection string of its last --odbc.
    options.odbc[item.substr(0, eq)] = item.substr(eq + 1);
  }
  webdb::TRESTHostPolicy rest_policy;
  for (const std::string& entry : rest_allow) {
    try {
      // Allow throws on an entry it refuses. Every bad option here ends with exit code 2, while a
      // failing start ends with 1.
      rest_policy.Allow(entry);
    } catch (const std::exception& e) {
      std::cerr << "webdb-server: --rest-allow: " << e.what() << "\n";
      return 2;
    }
  }
  // The policy is installed once, before the host starts, so every REST command the server runs
  // sees it.
  webdb::TRESTCommand::SetServerHostPolicy(rest_policy);
  // --quiet wins when both flags are given.
  options.log_level = quiet     ? webdb::TServerLogLevel::Quiet
                      : verbose ? webdb::TServerLogLevel::Verbose
                                : webdb::TServerLogLevel::Normal;

  // Every thread the host starts inherits this mask; the signals are taken by sigwait below.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // With SIGPIPE ignored, a write to a client that has hung up fails with an error instead of
  // ending the process.
  std::signal(SIGPIPE, SIG_IGN);

  webdb::TServerHost host(options);
  try {
    // Start throws when the host cannot come up, for example when the address cannot be bound.
    // That is reported with exit code 1.
    host.Start();
  } catch (const std::exception& e) {
    std::cerr << "webdb-server: " << e.what() << "\n";
    return 1;
  }
  // std::endl flushes, so a process reading standard output gets the line as soon as the host
  // listens.
  std::cout << "listening on " << host.ListenAddress() << std::endl;

  int signal = 0;
  // The main thread sleeps here until SIGTERM or SIGINT. Both are blocked in every thread, so
  // sigwait is the only place they are taken. Which of the two arrived is not used.
  sigwait(&stop_signals, &signal);
  if (!host.Stop())
    std::_Exit(0);  // commands still ran at the stop time-out; SQLite's journal keeps files whole
  return 0;
}
