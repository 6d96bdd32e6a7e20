// Shared by the back-end queries: handle release on connection close, the single-table
// test that makes a query updatable, and the INSERT text its posts run.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "webdb/platform/connection.h"

namespace webdb {

// Base of the back-end queries: opening runs the SQL up to its first result set, takes the
// result's columns as fields and fetches its rows; NextRecordset reopens on the next one.
class TBackendQuery : public TQuery {
public:
  using TQuery::TQuery;
  bool NextRecordset() override;

protected:
  // Runs the SQL up to its first result set (first = true) or moves on to the next one,
  // and describes its columns in `defs`; false when there is no (further) result set.
  virtual bool AdvanceToResult(bool first, std::vector<TFieldDef>& defs) = 0;
  // Fetches every row of the described result into the store (the fields exist).
  virtual void FetchRows() = 0;
  // Drops the statement that holds the current result.
  virtual void ReleaseResult() = 0;

  void InternalOpen() final;
  void InternalClose() final;

private:
  std::vector<TFieldDef> pending_defs_;  // the next result's columns, described by NextRecordset
  bool has_pending_ = false;
  bool keeping_result_ = false;  // NextRecordset is closing to reopen on the next result
};

// Something that holds back-end statement handles which must be released before its
// connection's handle goes (queries register with their connection while they live).
class HandleHolder {
public:
  virtual void ReleaseHandles() = 0;

protected:
  ~HandleHolder() = default;
};

// The holders registered with one connection; borrowed pointers, each holder removes
// itself before it is destroyed.
class HandleHolders {
public:
  void Add(HandleHolder* h) { items_.push_back(h); }
  void Remove(HandleHolder* h) { items_.erase(std::remove(items_.begin(), items_.end(), h), items_.end()); }
  void ReleaseAll() {
    for (HandleHolder* h : items_) h->ReleaseHandles();
  }

private:
  std::vector<HandleHolder*> items_;
};

// The table of a simple one-table query ("SELECT <columns> FROM <table>" followed by
// nothing, ";", or a WHERE / ORDER BY / LIMIT clause), as written; empty for any other SQL
// (joins, several tables, sub-queries, grouping, set operations, DISTINCT).
std::string SingleTableOf(std::string_view sql);

// "INSERT INTO <table> ("a", "b") VALUES (?, ?)" for the given columns, or
// "INSERT INTO <table> DEFAULT VALUES" when there are none. Column names are quoted.
std::string InsertStatement(std::string_view table, const std::vector<std::string>& columns);

// The text for a statement whose parameter count differs from the values given.
std::string ParamCountMessage(std::string_view backend, size_t needed, size_t given);

// The message when Open runs a SQL that yields no result set.
inline constexpr const char* kNoResultSetMessage = "The SQL returned no result set";

} // namespace webdb
