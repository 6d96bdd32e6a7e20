// Opening the database a subcommand names: a SQLite file path or an ODBC connection string.
#pragma once

#include <memory>
#include <string>

#include "webdb/db/tdb.h"

namespace webdb::cli {

// Holds the connection behind a TARGET argument for one command and releases it at the end.
class Target {
public:
  // A text that starts with "name=" (a connection string such as "Driver=…;…", "DSN=…" or
  // "Server=…;Driver=…") makes an ODBC connection; anything else is the path of a SQLite
  // file ("./a=b.db" names a file whose name holds "="). With `open` the connection is
  // opened here, so that connection errors surface before any SQL (their message never
  // shows the password); otherwise it connects on first use. A connection string for the
  // PostgreSQL driver reads results through a cursor (UseDeclareFetch=1;Fetch=10000) unless
  // it gives UseDeclareFetch itself (UseDeclareFetch=0 turns the cursor off).
  explicit Target(const std::string& target, bool open = true);
  ~Target();
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;

  [[nodiscard]] TDB Handle() const { return handle_; }

private:
  std::unique_ptr<TOdbcConnection> odbc_;  // owned here; a SQLite connection the application owns
  TDB handle_;
};

// True when text starts like a connection string: a key (a letter, then letters, digits,
// blanks, '_', '-' or '.') followed by "=".
bool IsOdbcConnectionString(const std::string& text);

} // namespace webdb::cli
