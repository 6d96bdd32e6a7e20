// One open SQLite database: RAII handles, opening with a connection's parameters, and the
// one place where SQLite errors become exceptions.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/connection_internal.h"
#include "webdb/platform/connection.h"

namespace webdb {

struct SqliteStmtFinalizer {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using SqliteStmt = std::unique_ptr<sqlite3_stmt, SqliteStmtFinalizer>;

// Raises EBackendError with SQLite's message for `rc` on `db` (db may be null), followed by
// `context` in parentheses when given.
[[noreturn]] void RaiseSqliteError(sqlite3* db, int rc, std::string_view context = {});

// Not thread-safe by itself: the connection that owns it holds its lock around every use
// (the handle is opened without SQLite's own mutex).
class SqliteDatabase {
public:
  SqliteDatabase() = default;
  SqliteDatabase(const SqliteDatabase&) = delete;
  SqliteDatabase& operator=(const SqliteDatabase&) = delete;
  ~SqliteDatabase() { Close(); }

  // Opens the file named by "Database" and applies SharedCache, LockingMode, Synchronous,
  // CharacterSet and BusyTimeout (milliseconds, 5000 by default); refuses a password.
  // Confined=True (a server's client databases) keeps SQL to this one file: no ATTACH of a
  // named file, no VACUUM INTO, no extensions, and a symbolic link as the file is refused.
  // Reads the schema once so that a file that is no database or is locked fails here.
  void Open(const TParamList& params);
  // Releases the statements of every registered holder, then the database.
  void Close();
  [[nodiscard]] bool IsOpen() const { return db_ != nullptr; }
  [[nodiscard]] sqlite3* Handle() const { return db_.get(); }
  // Counts opens, so that a statement prepared on an earlier open is recognised as stale.
  [[nodiscard]] uint64_t Generation() const { return generation_; }

  // Runs every statement of `sql`, discarding rows.
  void Exec(std::string_view sql);
  // Prepares the first statement of `sql`; null when it holds none. `sql` moves past it.
  [[nodiscard]] SqliteStmt Prepare(std::string_view& sql);
  [[nodiscard]] bool InTransaction() const;

  [[nodiscard]] HandleHolders& Holders() { return holders_; }

private:
  struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  std::unique_ptr<sqlite3, Closer> db_;
  uint64_t generation_ = 0;
  HandleHolders holders_;
};

} // namespace webdb
