// The connection base (its lock, its live queries, one-statement ExecSQL), the attachment of
// queries to it, and what every back-end query shares: opening on a result set, moving to the
// next one, and the one-table test for updatable queries.
#include <algorithm>
#include <cctype>
#include <mutex>

#include "platform/connection_internal.h"
#include "webdb/platform/utf8.h"
#include "webdb/platform/connection.h"
#include "webdb/platform/exceptions.h"

namespace webdb {

// The connection and its queries both reach this state through their shared_ members. This lets a
// detached query still lock the mutex and unregister, even though its connection_ is null.
struct TConnectionShared {
  // The lock is recursive because operations nest under it. OpenFirstResult holds it and calls
  // Open, which locks again in InternalOpen, and ExecSQL holds it while the query runs.
  std::recursive_mutex mutex;    // the connection's lock (see TCustomConnection)
  std::vector<TQuery*> queries;  // guarded by mutex: the live, attached queries (borrowed)
};

// The query registers under the lock, so a concurrent DetachQueries either sees it in the list or
// runs before it joins.
TQuery::TQuery(TCustomConnection& connection)
    : shared_(connection.shared_), connection_(&connection) {
  std::lock_guard lock(shared_->mutex);
  shared_->queries.push_back(this);
}

// Unregistering here keeps DetachQueries from later writing through a pointer to a destroyed
// query.
TQuery::~TQuery() {
  Unregister();
}

// Read under the lock because DetachQueries may clear connection_ from another thread.
TCustomConnection* TQuery::Connection() const {
  std::lock_guard lock(shared_->mutex);
  return connection_;
}

std::recursive_mutex& TQuery::ConnectionLock() const {
  return shared_->mutex;
}

// This takes no lock itself; every caller in this file already holds ConnectionLock.
void TQuery::CheckAttached() const {
  if (connection_ == nullptr)
    throw EDatabaseError(
        "TQuery: its connection was freed; the rows it fetched stay readable, "
        "but nothing reaches the database any more");
}

void TQuery::Unregister() {
  std::lock_guard lock(shared_->mutex);
  // A detached query has already been dropped from the list by DetachQueries, so there is nothing
  // to remove.
  if (connection_ == nullptr)
    return;
  std::vector<TQuery*>& q = shared_->queries;
  q.erase(std::remove(q.begin(), q.end(), this), q.end());
  connection_ = nullptr;
}

TCustomConnection::TCustomConnection() : shared_(std::make_shared<TConnectionShared>()) {}

TCustomConnection::~TCustomConnection() {
  DetachQueries();
}

std::recursive_mutex& TCustomConnection::Lock() const {
  return shared_->mutex;
}

// Queries outlive this step: only their link to the connection is cut, so the rows they fetched
// stay readable.
void TCustomConnection::DetachQueries() {
  std::lock_guard lock(shared_->mutex);
  for (TQuery* q : shared_->queries)
    q->connection_ = nullptr;
  shared_->queries.clear();
}

// SQL holding a NUL byte raises and leaves sql_ unchanged. Every accepted call bumps sql_version_,
// even when the text is the same.
void TQuery::SetSQL(std::string sql) {
  const size_t nul = sql.find('\0');
  if (nul != std::string::npos)
    throw EDatabaseError("SQL text holds a NUL byte at offset " + std::to_string(nul) +
                         "; nothing was run");
  sql_ = std::move(sql);
  ++sql_version_;
}

// The query lives only for this call, and its destructor unregisters it when the call returns.
int64_t TCustomConnection::ExecSQL(const std::string& sql, const TValues& params) {
  std::lock_guard lock(Lock());
  if (!Connected()) Open();
  std::unique_ptr<TQuery> query = CreateQuery();
  query->SetSQL(sql);
  query->SetParams(params);
  return query->ExecSQL();
}

void TBackendQuery::InternalOpen() {
  std::lock_guard lock(ConnectionLock());
  CheckAttached();
  try {
    // OpenFirstResult or NextRecordset may already have described the result into pending_defs_.
    // Only when nothing is pending does this run the SQL to its first result.
    if (!has_pending_ && !AdvanceToResult(true, pending_defs_)) throw EDatabaseError(kNoResultSetMessage);
    has_pending_ = false;
    // A repeated column name gets "_1", "_2", … so that every field can be found by name.
    FieldDefs().Clear();
    for (const TFieldDef& d : pending_defs_) {
      std::string name = d.Name;
      for (int n = 1; FieldDefs().IndexOf(name) >= 0; ++n)
        name = d.Name + "_" + std::to_string(n);
      FieldDefs().Add(std::move(name), d.DataType, d.Size).AnyKind = d.AnyKind;
    }
    CreateFields();
    // more_rows_ tells ReadNextRows whether the back-end may still hold rows.
    more_rows_ = FetchRows(!ForwardOnly());
  } catch (...) {
    has_pending_ = false;
    more_rows_ = false;
    ReleaseResult();
    throw;
  }
}

bool TBackendQuery::ReadNextRows() {
  std::lock_guard lock(ConnectionLock());
  // Once more_rows_ is false, this returns without touching the back-end. A failed fetch also sets
  // it to false, so later calls stop there.
  if (!more_rows_) return false;
  CheckAttached();
  try {
    more_rows_ = FetchRows(false);
  } catch (...) {
    more_rows_ = false;
    throw;
  }
  return true;
}

void TBackendQuery::InternalClose() {
  std::lock_guard lock(ConnectionLock());
  // NextRecordset closes only to reopen, and the statement holds the next result, so it must
  // survive the close.
  if (!keeping_result_) ReleaseResult();
}

bool TBackendQuery::OpenFirstResult() {
  std::lock_guard lock(ConnectionLock());
  CheckAttached();
  Close();
  try {
    // Close above has already released the old statement, so this describes the first result on a
    // fresh run.
    has_pending_ = AdvanceToResult(true, pending_defs_);
  } catch (...) {
    ReleaseResult();
    throw;
  }
  if (!has_pending_) {
    ReleaseResult();
    return false;
  }
  Open();  // on the result just described
  return true;
}

bool TBackendQuery::NextRecordset() {
  std::lock_guard lock(ConnectionLock());
  if (!Active() || !Attached())
    return false;
  std::vector<TFieldDef> defs;
  // With no further result the current one stays open and unchanged.
  if (!AdvanceToResult(false, defs)) return false;
  pending_defs_ = std::move(defs);
  has_pending_ = true;
  // Advancing happens before Close. The statement is then kept through Close, and InternalOpen
  // uses pending_defs_ instead of advancing again.
  keeping_result_ = true;
  Close();
  keeping_result_ = false;
  Open();
  return true;
}

const std::string& TBackendQuery::InsertTable(bool inserting) {
  if (!inserting)
    throw EDatabaseError("TQuery: rows of a query cannot be edited; only appended rows are inserted");
  // The one-table test is cached and is run again only when the SQL text changes.
  if (table_sql_ != sql_) {
    table_ = SingleTableOf(sql_);
    table_sql_ = sql_;
  }
  if (table_.empty())
    throw EDatabaseError("TQuery: the query is not updatable: its SQL does not select from one table");
  return table_;
}

// Each value that is not empty is marked '1'. For the values {5, empty, "x"} the mask is "101".
std::string TBackendQuery::NullMask(const std::vector<Variant>& values) {
  std::string mask(values.size(), '0');
  for (size_t i = 0; i < values.size(); ++i)
    if (!values[i].IsEmpty())
      mask[i] = '1';
  return mask;
}

// The mask positions are field indexes. The call relies on table_ having been set by InsertTable.
std::string TBackendQuery::InsertSql(const std::string& mask) {
  std::vector<std::string> columns;
  for (size_t i = 0; i < mask.size(); ++i)
    if (mask[i] == '1') columns.push_back(Fields(static_cast<int>(i)).FieldName());
  return InsertStatement(table_, columns);
}

void CheckPostedText(const Variant& v, bool nul_allowed) {
  if (!v.IsText())
    return;
  std::string problem = TextProblem(v.RawText(), nul_allowed);
  if (!problem.empty())
    throw EConvertError(problem);
}

void RethrowNamingField(const std::string& field) { RethrowWithPrefix("field '" + field + "': "); }

namespace {

struct Token {
  std::string_view text;
  bool word = false;  // identifier or keyword (plain or quoted)
};

// Splits SQL into words, quoted names, string literals and single punctuation characters;
// comments and blanks are dropped.
std::vector<Token> Tokenize(std::string_view s) {
  std::vector<Token> out;
  size_t i = 0;
  const auto closing = [&](char open) { return open == '[' ? ']' : open; };
  while (i < s.size()) {
    const char c = s[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
      while (i < s.size() && s[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      const size_t end = s.find("*/", i + 2);
      i = end == std::string_view::npos ? s.size() : end + 2;
    } else if (c == '"' || c == '[' || c == '`' || c == '\'') {
      const size_t start = i;
      const char close = closing(c);
      ++i;
      while (i < s.size()) {
        if (s[i] == close) {
          // A doubled quote such as the one in 'it''s' is part of the token and does not close it.
          if (close != ']' && i + 1 < s.size() && s[i + 1] == close) {
            i += 2;  // doubled quote inside the name or literal
            continue;
          }
          break;
        }
        ++i;
      }
      i = std::min(i + 1, s.size());
      // Quoted names count as words, so they can be table names; string literals do not.
      out.push_back({s.substr(start, i - start), c != '\''});
    } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' ||
               static_cast<unsigned char>(c) >= 0x80) {
      const size_t start = i;
      while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_' ||
                              s[i] == '$' || static_cast<unsigned char>(s[i]) >= 0x80))
        ++i;
      out.push_back({s.substr(start, i - start), true});
    } else {
      out.push_back({s.substr(i, 1), false});
      ++i;
    }
  }
  return out;
}

bool Is(const Token& t, std::string_view keyword) { return t.word && SameText(t.text, keyword); }

} // namespace

// Tracing "SELECT a FROM main.t WHERE x = 1" gives "main.t". "SELECT count(*) FROM t" returns
// empty at the "(".
std::string SingleTableOf(std::string_view sql) {
  const std::vector<Token> t = Tokenize(sql);
  if (t.empty() || !Is(t[0], "SELECT")) return {};
  size_t i = 1;
  int depth = 0;
  for (; i < t.size(); ++i) {
    if (t[i].text == "(" || t[i].text == ";") return {};  // expressions or a statement without FROM
    if (Is(t[i], "DISTINCT")) return {};
    if (Is(t[i], "FROM")) break;
  }
  if (i + 1 >= t.size()) return {};
  // The table name: word ("." word)*, taken from the SQL as written.
  const size_t first = ++i;
  if (!t[i].word) return {};
  while (i + 2 < t.size() && t[i + 1].text == "." && t[i + 2].word) i += 2;
  const char* begin = t[first].text.data();
  const char* end = t[i].text.data() + t[i].text.size();
  std::string table(begin, static_cast<size_t>(end - begin));
  ++i;
  // Only WHERE, ORDER, LIMIT or ";" may follow the name, so an alias, a comma or a JOIN right
  // after it gives empty.
  if (i < t.size() && !Is(t[i], "WHERE") && !Is(t[i], "ORDER") && !Is(t[i], "LIMIT") && t[i].text != ";")
    return {};
  // depth counts parentheses, so these keywords reject the query only outside any brackets.
  for (; i < t.size(); ++i) {
    if (t[i].text == "(") ++depth;
    if (t[i].text == ")") --depth;
    if (depth == 0 && (Is(t[i], "UNION") || Is(t[i], "INTERSECT") || Is(t[i], "EXCEPT") ||
                       Is(t[i], "GROUP") || Is(t[i], "HAVING") || Is(t[i], "JOIN")))
      return {};
    // A trailing ";" alone is accepted; any token after it counts as a second statement.
    if (depth == 0 && t[i].text == ";" && i + 1 < t.size()) return {};  // a second statement
  }
  return table;
}

// The table is used as written. A column name has its quotes doubled, so a"b becomes "a""b".
std::string InsertStatement(std::string_view table, const std::vector<std::string>& columns) {
  std::string sql = "INSERT INTO ";
  sql.append(table);
  if (columns.empty()) return sql + " DEFAULT VALUES";
  sql += " (";
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) sql += ", ";
    sql += '"';
    for (const char c : columns[i]) {
      if (c == '"') sql += '"';
      sql += c;
    }
    sql += '"';
  }
  sql += ") VALUES (";
  for (size_t i = 0; i < columns.size(); ++i) sql += i > 0 ? ", ?" : "?";
  return sql + ")";
}

// For given = 2 and needed = 1 this gives "<backend>: the SQL has 1 parameter but 2 values were
// given".
std::string ParamCountMessage(std::string_view backend, size_t needed, size_t given) {
  std::string m(backend);
  m += ": the SQL has " + std::to_string(needed) + (needed == 1 ? " parameter" : " parameters") +
       " but " + std::to_string(given) + (given == 1 ? " value was" : " values were") + " given";
  return m;
}

} // namespace webdb
