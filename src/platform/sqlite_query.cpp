// The SQLite query: statements run one by one, rows fetched straight into the row store,
// appended rows inserted with a cached prepared INSERT.
#include "platform/sqlite_query.h"

#include <algorithm>
#include <cctype>
#include <climits>

#include "webdb/platform/datetime.h"
#include "webdb/platform/exceptions.h"

namespace webdb {
namespace {

bool IsDateFieldType(TFieldType t) {
  return t == TFieldType::ftDate || t == TFieldType::ftTime || t == TFieldType::ftDateTime;
}

// Binds one value at 1-based `index`. Text kinds are bound without a copy: `v` must stay
// alive until the statement has run. `type` is the target field's type when known.
void Bind(sqlite3_stmt* st, int index, const Variant& v, TFieldType type = TFieldType::ftUnknown) {
  int rc = SQLITE_OK;
  const auto bind_text = [&](const std::string& s, bool copy) {
    const auto destructor = copy ? SQLITE_TRANSIENT : SQLITE_STATIC;
    return IsBinaryFieldType(type)
               ? sqlite3_bind_blob64(st, index, s.data(), s.size(), destructor)
               : sqlite3_bind_text64(st, index, s.data(), s.size(), destructor, SQLITE_UTF8);
  };
  if (v.IsNull()) {
    rc = sqlite3_bind_null(st, index);
  } else if (v.Type() == VarType::Date || (IsDateFieldType(type) && v.IsFloat())) {
    rc = bind_text(DateTimeToText(v.AsDate()), true);
  } else {
    switch (v.Type()) {
      case VarType::Boolean:
        rc = sqlite3_bind_int64(st, index, v.RawBool() ? 1 : 0);
        break;
      case VarType::Smallint:
      case VarType::Integer:
      case VarType::ShortInt:
      case VarType::Byte:
      case VarType::Word:
      case VarType::Cardinal:
      case VarType::Int64:
      case VarType::Error:
        rc = sqlite3_bind_int64(st, index, v.AsInt64());
        break;
      case VarType::UInt64:
        rc = v.RawUInt() <= static_cast<uint64_t>(INT64_MAX)
                 ? sqlite3_bind_int64(st, index, static_cast<int64_t>(v.RawUInt()))
                 : sqlite3_bind_double(st, index, static_cast<double>(v.RawUInt()));
        break;
      case VarType::Single:
      case VarType::Double:
      case VarType::Currency:
        rc = sqlite3_bind_double(st, index, v.AsDouble());
        break;
      case VarType::OleStr:
      case VarType::String:
      case VarType::UnicodeString:
        rc = bind_text(v.RawText(), false);
        break;
      default:
        throw EConvertError("SQLite: parameter " + std::to_string(index) + ": a value of kind " +
                            VarTypeName(v.TypeCode()) + " cannot be bound");
    }
  }
  if (rc != SQLITE_OK) RaiseSqliteError(sqlite3_db_handle(st), rc);
}

std::string Upper(const char* s) {
  std::string u(s);
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

// The field type of result column `col`: from its declared type (SQLite's affinity rules,
// with dates, times and Booleans told apart), else from the first row's value.
TFieldDef Describe(sqlite3_stmt* st, int col, bool has_row) {
  TFieldDef def;
  const char* name = sqlite3_column_name(st, col);
  def.Name = name != nullptr ? name : "";
  const int value_type = has_row ? sqlite3_column_type(st, col) : SQLITE_NULL;
  const auto by_value = [&] {
    switch (value_type) {
      case SQLITE_INTEGER: return TFieldType::ftLargeint;
      case SQLITE_FLOAT: return TFieldType::ftFloat;
      case SQLITE_BLOB: return TFieldType::ftBlob;
      default: return TFieldType::ftWideString;
    }
  };
  const char* raw = sqlite3_column_decltype(st, col);
  const std::string decl = raw != nullptr ? Upper(raw) : std::string();
  const auto has = [&](const char* part) { return decl.find(part) != std::string::npos; };
  if (decl.empty()) {
    def.DataType = by_value();
  } else if (has("INT")) {
    def.DataType = TFieldType::ftLargeint;
  } else if (has("BOOL")) {
    def.DataType = TFieldType::ftBoolean;
  } else if (has("CHAR") || has("CLOB") || has("TEXT")) {
    def.DataType = TFieldType::ftWideString;
    if (const size_t open = decl.find('('); open != std::string::npos) def.Size = std::atoi(decl.c_str() + open + 1);
  } else if (has("BLOB")) {
    def.DataType = TFieldType::ftBlob;
  } else if (has("REAL") || has("FLOA") || has("DOUB")) {
    def.DataType = TFieldType::ftFloat;
  } else if (decl == "DATE") {
    def.DataType = TFieldType::ftDate;
  } else if (decl == "TIME") {
    def.DataType = TFieldType::ftTime;
  } else if (has("DATE") || has("TIME")) {
    def.DataType = TFieldType::ftDateTime;
  } else {
    def.DataType = value_type == SQLITE_TEXT ? TFieldType::ftWideString : TFieldType::ftFloat;
  }
  return def;
}

bool IsBlank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)) || c == ';'; });
}

enum class Reader : uint8_t { Int, Float, Date, Text, Blob };

} // namespace

TSqliteQuery::TSqliteQuery(TCustomConnection& connection, std::function<SqliteDatabase&()> database)
    : TBackendQuery(connection), database_(std::move(database)) {}

TSqliteQuery::~TSqliteQuery() {
  if (db_ != nullptr) db_->Holders().Remove(this);
  inserts_.clear();
  result_.reset();
}

SqliteDatabase& TSqliteQuery::Database() {
  SqliteDatabase& db = database_();
  if (db_ != &db || generation_ != db.Generation()) {
    if (db_ != nullptr) db_->Holders().Remove(this);
    ReleaseHandles();
    db_ = &db;
    generation_ = db.Generation();
    db.Holders().Add(this);
  }
  return db;
}

void TSqliteQuery::ReleaseHandles() {
  result_.reset();
  inserts_.clear();
  rest_ = {};
  generation_ = 0;  // statements must be prepared again on the next open
}

SqliteStmt TSqliteQuery::NextStatement() {
  while (!rest_.empty()) {
    SqliteStmt st = db_->Prepare(rest_);
    if (!st) break;
    const size_t needed = static_cast<size_t>(sqlite3_bind_parameter_count(st.get()));
    if (next_param_ + needed > params_.size())
      throw EDatabaseError(ParamCountMessage("SQLite", next_param_ + needed, params_.size()));
    if (IsBlank(rest_) && next_param_ + needed < params_.size())
      throw EDatabaseError(ParamCountMessage("SQLite", next_param_ + needed, params_.size()));
    for (size_t i = 0; i < needed; ++i) Bind(st.get(), static_cast<int>(i + 1), params_[next_param_ + i]);
    next_param_ += needed;
    return st;
  }
  rest_ = {};
  return {};
}

void TSqliteQuery::CheckNoSurplus() const {
  if (next_param_ < params_.size())
    throw EDatabaseError(ParamCountMessage("SQLite", next_param_, params_.size()));
}

int64_t TSqliteQuery::ExecSQL() {
  Close();
  SqliteDatabase& db = Database();
  text_ = sql_;
  rest_ = text_;
  next_param_ = 0;
  const sqlite3_int64 before = sqlite3_total_changes64(db.Handle());
  while (SqliteStmt st = NextStatement()) {
    int rc;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) RaiseSqliteError(db.Handle(), rc);
  }
  CheckNoSurplus();
  return sqlite3_total_changes64(db.Handle()) - before;
}

bool TSqliteQuery::AdvanceToResult(bool first, std::vector<TFieldDef>& defs) {
  if (first) {
    Database();
    text_ = sql_;
    rest_ = text_;
    next_param_ = 0;
  } else if (db_ == nullptr || !db_->IsOpen() || generation_ != db_->Generation()) {
    return false;
  }
  result_.reset();
  while (SqliteStmt st = NextStatement()) {
    const int rc = sqlite3_step(st.get());
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) RaiseSqliteError(db_->Handle(), rc);
    const int columns = sqlite3_column_count(st.get());
    if (columns == 0) continue;
    defs.clear();
    for (int c = 0; c < columns; ++c) defs.push_back(Describe(st.get(), c, rc == SQLITE_ROW));
    result_ = std::move(st);
    result_rc_ = rc;
    return true;
  }
  CheckNoSurplus();
  return false;
}

void TSqliteQuery::FetchRows() {
  const int columns = FieldCount();
  std::vector<TStorageKind> kinds;
  std::vector<Reader> readers;
  for (int c = 0; c < columns; ++c) {
    const TFieldType t = Fields(c).DataType();
    kinds.push_back(StorageKindOf(t));
    readers.push_back(IsDateFieldType(t) ? Reader::Date
                      : IsBinaryFieldType(t) ? Reader::Blob
                      : kinds.back() == TStorageKind::Int ? Reader::Int
                      : kinds.back() == TStorageKind::Float ? Reader::Float
                                                            : Reader::Text);
  }
  TRowStore& store = MutableStore();
  sqlite3_stmt* st = result_.get();
  int rc = result_rc_;
  while (rc == SQLITE_ROW) {
    const size_t row = store.AppendRow();
    for (int c = 0; c < columns; ++c) {
      const auto col = static_cast<size_t>(c);
      // A new row is all nulls: a null value needs no write.
      switch (readers[col]) {
        case Reader::Int:
          if (sqlite3_column_type(st, c) != SQLITE_NULL) store.SetInt(row, col, sqlite3_column_int64(st, c));
          break;
        case Reader::Float:
          if (sqlite3_column_type(st, c) != SQLITE_NULL) store.SetFloat(row, col, sqlite3_column_double(st, c));
          break;
        case Reader::Date: {
          const int type = sqlite3_column_type(st, c);
          if (type == SQLITE_NULL) break;
          double v = 0;
          if (type != SQLITE_TEXT ||
              !TextToDateTime(reinterpret_cast<const char*>(sqlite3_column_text(st, c)), v))
            v = sqlite3_column_double(st, c);
          store.SetFloat(row, col, v);
          break;
        }
        case Reader::Text: {
          // sqlite3_column_text gives null exactly for a null value (or when out of memory).
          const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
          if (p != nullptr) store.SetText(row, col, std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(st, c))));
          break;
        }
        case Reader::Blob: {
          if (sqlite3_column_type(st, c) == SQLITE_NULL) break;
          const auto* p = static_cast<const char*>(sqlite3_column_blob(st, c));
          const auto n = static_cast<size_t>(sqlite3_column_bytes(st, c));
          store.SetText(row, col, n == 0 ? std::string_view() : std::string_view(p, n));
          break;
        }
      }
    }
    rc = sqlite3_step(st);
  }
  if (rc != SQLITE_DONE) RaiseSqliteError(db_->Handle(), rc);
  result_.reset();
}

void TSqliteQuery::ReleaseResult() { result_.reset(); }

void TSqliteQuery::BeforePostRow(bool inserting, const std::vector<Variant>& values) {
  if (!inserting)
    throw EDatabaseError("TQuery: rows of a query cannot be edited; only appended rows are inserted");
  if (table_sql_ != sql_) {
    table_ = SingleTableOf(sql_);
    table_sql_ = sql_;
  }
  if (table_.empty())
    throw EDatabaseError("TQuery: the query is not updatable: its SQL does not select from one table");
  SqliteDatabase& db = Database();
  // Null fields are left out so that the table's defaults apply; one statement per mask.
  std::string mask(values.size(), '0');
  for (size_t i = 0; i < values.size(); ++i) mask[i] = values[i].IsNull() ? '0' : '1';
  auto it = inserts_.find(mask);
  if (it == inserts_.end()) {
    std::vector<std::string> columns;
    for (size_t i = 0; i < values.size(); ++i)
      if (mask[i] == '1') columns.push_back(Fields(static_cast<int>(i)).FieldName());
    const std::string sql = InsertStatement(table_, columns);
    std::string_view text = sql;
    it = inserts_.emplace(mask, db.Prepare(text)).first;
  }
  sqlite3_stmt* st = it->second.get();
  int index = 0;
  for (size_t i = 0; i < values.size(); ++i)
    if (mask[i] == '1') Bind(st, ++index, values[i], Fields(static_cast<int>(i)).DataType());
  const int rc = sqlite3_step(st);
  if (rc != SQLITE_DONE) {
    const std::string message = sqlite3_errmsg(db.Handle());
    const int code = sqlite3_extended_errcode(db.Handle());
    sqlite3_reset(st);
    throw EBackendError(message, {}, code);
  }
  sqlite3_reset(st);
}

} // namespace webdb
