// Opening the database a subcommand names: a SQLite file path or an ODBC connection string.
#pragma once

#include <memory>
#include <string>

#include "webdb/db/tdb.h"

namespace webdb::cli {

// Holds the connection behind a TARGET argument for one command and releases it at the end.
class Target {
public:
  // "Driver=…" or "DSN=…" (letter case ignored) makes an ODBC connection; anything else is
  // the path of a SQLite file. With `open` the connection is opened here, so that connection
  // errors surface before any SQL; otherwise it connects on first use.
  explicit Target(const std::string& target, bool open = true);
  ~Target();
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;

  [[nodiscard]] TDB Handle() const { return handle_; }

private:
  std::unique_ptr<TOdbcConnection> odbc_;  // owned here; a SQLite connection the application owns
  TDB handle_;
};

// True when text starts a "Driver=" or "DSN=" connection string.
bool IsOdbcConnectionString(const std::string& text);

} // namespace webdb::cli
