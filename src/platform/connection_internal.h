// Shared by the back-end queries: handle release on connection close, the single-table
// test that makes a query updatable, and the INSERT text its posts run. Every operation of a
// back-end query holds its connection's lock (TQuery::ConnectionLock) and first checks that
// the query is still attached.
#pragma once

#include <algorithm>
#include <cstdint>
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
  bool OpenFirstResult() override;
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

  // The table Post inserts into; raises for an edited row and for a query that does not
  // select from one table.
  const std::string& InsertTable(bool inserting);
  // The INSERT for the assigned values of a posted row (fields never written are left out so
  // that the table's defaults apply; a cleared field is bound as NULL) and its key among the
  // cached statements: '1' per bound field.
  [[nodiscard]] std::string InsertSql(const std::string& mask);
  [[nodiscard]] static std::string NullMask(const std::vector<Variant>& values);

private:
  std::string table_sql_;  // the SQL table_ was taken from
  std::string table_;      // the one table the SQL selects from; empty when not updatable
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

// The holders registered with one connection's back-end; borrowed pointers, each holder
// removes itself before it is destroyed. Guarded by the owning connection's lock: every
// caller (a connection or query operation) holds it.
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

// Registers `holder` with `backend` (a database or session with Generation() and
// Holders()) unless it is registered there for the current open already; a holder that
// moves on releases the handles it took from the earlier backend or open first.
template <typename Backend>
void AttachHolder(HandleHolder& holder, Backend& backend, Backend*& current, uint64_t& generation) {
  if (current == &backend && generation == backend.Generation()) return;
  if (current != nullptr) current->Holders().Remove(&holder);
  holder.ReleaseHandles();
  current = &backend;
  generation = backend.Generation();
  backend.Holders().Add(&holder);
}

// How a fetch loop reads a column into the row store, by the field's type.
enum class ColumnReader : uint8_t { Int, Float, Date, Time, Text, Blob };
inline ColumnReader ReaderOf(TFieldType t) {
  if (t == TFieldType::ftTime) return ColumnReader::Time;
  if (t == TFieldType::ftDate || t == TFieldType::ftDateTime) return ColumnReader::Date;
  if (IsBinaryFieldType(t)) return ColumnReader::Blob;
  switch (StorageKindOf(t)) {
    case TStorageKind::Int: return ColumnReader::Int;
    case TStorageKind::Float: return ColumnReader::Float;
    default: return ColumnReader::Text;
  }
}

// The table of a simple one-table query ("SELECT <columns> FROM <table>" followed by
// nothing, ";", or a WHERE / ORDER BY / LIMIT clause), as written; empty for any other SQL
// (joins, several tables, sub-queries, grouping, set operations, DISTINCT).
std::string SingleTableOf(std::string_view sql);

// "INSERT INTO <table> ("a", "b") VALUES (?, ?)" for the given columns, or
// "INSERT INTO <table> DEFAULT VALUES" when there are none. Column names are quoted.
std::string InsertStatement(std::string_view table, const std::vector<std::string>& columns);

// Checks the text of a posted row's value before it is bound: text that is not UTF-8, or
// (unless `nul_allowed`) holds a NUL character, cannot be stored as it came and raises
// EConvertError saying where. Non-text values pass.
void CheckPostedText(const Variant& v, bool nul_allowed);

// Raises the exception being handled again, of the same class, with "field '<name>': " put
// before its message; a posted row's error thus names the field whose value failed.
[[noreturn]] void RethrowNamingField(const std::string& field);

// The text for a statement whose parameter count differs from the values given.
std::string ParamCountMessage(std::string_view backend, size_t needed, size_t given);

inline bool IsDateFieldType(TFieldType t) {
  return t == TFieldType::ftDate || t == TFieldType::ftTime || t == TFieldType::ftDateTime;
}

} // namespace webdb
