// The query dataset of a native SQLite connection.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/sqlite_database.h"

namespace webdb {

// Runs its SQL statement by statement on the database; Open stops at the first statement
// that yields columns and fetches its rows, NextRecordset goes on with the statements
// after it. A one-table query inserts posted appended rows with a cached prepared INSERT.
class TSqliteQuery final : public TBackendQuery, private HandleHolder {
public:
  // `database` opens the connection when needed and returns its database; borrowed.
  TSqliteQuery(TCustomConnection& connection, std::function<SqliteDatabase&()> database);
  ~TSqliteQuery() override;

  int64_t ExecSQL() override;
  [[nodiscard]] size_t StatementOffset() const override { return stmt_offset_; }

protected:
  bool AdvanceToResult(bool first, std::vector<TFieldDef>& defs) override;
  bool FetchRows(bool all) override;
  void ReleaseResult() override;
  void BeforePostRow(bool inserting, const std::vector<Variant>& values) override;

private:
  void ReleaseHandles() override;
  SqliteDatabase& Database();
  // Prepares the next statement of the remaining SQL and binds its share of the parameters;
  // null when no statement is left.
  SqliteStmt NextStatement();
  void CheckNoSurplus() const;

  std::function<SqliteDatabase&()> database_;
  SqliteDatabase* db_ = nullptr;  // the database the statements below belong to
  uint64_t generation_ = 0;       // its Generation() when they were prepared

  // Starts a run at the first statement of sql_ (no copy of the text is made).
  void Restart();

  std::string_view rest_;                   // statements of sql_ not yet run
  uint64_t run_version_ = 0;                // SQLVersion() of the text rest_ points into
  size_t stmt_offset_ = std::string::npos;  // where in sql_ the statement run last starts
  size_t next_param_ = 0;  // first parameter value not yet bound
  SqliteStmt result_;      // the statement whose rows Open fetches; stepped once
  int result_rc_ = SQLITE_DONE;
  std::vector<bool> soft_;  // per column of result_: its type waits for the first value
  std::vector<bool> big_ints_;  // per column of result_: an integer beyond 2^53 was stored

  std::map<std::string, SqliteStmt> inserts_;  // by null mask of the posted row
};

} // namespace webdb
