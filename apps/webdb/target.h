// Opening the database a subcommand names: a SQLite file path, an ODBC connection string, or a
// database on a webdb server.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "webdb/db/tdb.h"

namespace webdb::cli {

// Holds the connection behind a TARGET argument for one command and releases it at the end.
class Target {
public:
  // "webdb://HOST[:PORT]/NAME" opens the SQLite database NAME under a webdb server's data
  // folder; a connection string with a non-blank "Host" opens a remote SQL Server connection
  // as TDB::CreateSQLServerConn reads it. Remote connections are opened here whatever `open`
  // says. Any other text that starts with "name=" (a connection string such as "Driver=…;…",
  // "DSN=…" or "Server=…;Driver=…") makes an ODBC connection; anything else is the path of a
  // SQLite file ("./a=b.db" names a file whose name holds "="). With `open` the connection is
  // opened here, so that connection errors surface before any SQL (their message never
  // shows the password); otherwise it connects on first use.
  explicit Target(const std::string& target, bool open = true);
  ~Target();
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;

  [[nodiscard]] TDB Handle() const { return handle_; }
  // Whether the handle is a connection on a webdb server, and whether that is SQLite.
  [[nodiscard]] bool Remote() const { return remote_; }
  [[nodiscard]] bool RemoteSQLite() const { return remote_sqlite_; }

private:
  std::unique_ptr<TOdbcConnection> odbc_;  // owned here; a SQLite connection the application owns
  TDB handle_;
  bool remote_ = false;  // the handle's client is owned here (freed with FreeClient)
  bool remote_sqlite_ = false;
};

// The help text of a TARGET argument.
inline constexpr const char* kTargetHelp =
    "SQLite database file; an ODBC connection string (\"Driver=...;...\", \"DSN=...;...\"; "
    "write \"./a=b.db\" for a file whose name holds \"=\"); webdb://HOST[:PORT]/NAME for the "
    "SQLite database NAME under a webdb server's data folder; or a connection string with a "
    "\"Host=...\" (and \"Port=...\", \"Data Source=...\", \"Initial Catalog=...\") for a SQL "
    "Server database behind a webdb server";

// A "webdb://HOST[:PORT]/NAME" target taken apart; HOST may be an IPv6 address in brackets.
struct RemoteTarget {
  std::string host;
  uint16_t port = 0;  // 0: the default port
  std::string name;
};
// True, with `out` filled, for a text that starts with "webdb://"; raises for one that starts
// so but is malformed (no host, no name, a port that is not 1 to 65535).
bool ParseRemoteTarget(const std::string& text, RemoteTarget& out);
// The text with the values of its password keys ("PWD", "Password") replaced by "***".
std::string MaskSecrets(std::string message, const std::string& connection_string);

// True when text starts like a connection string: a key (a letter, then letters, digits,
// blanks, '_', '-' or '.') followed by "=".
bool IsOdbcConnectionString(const std::string& text);

} // namespace webdb::cli
