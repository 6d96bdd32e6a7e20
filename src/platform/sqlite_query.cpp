// The SQLite query: statements run one by one, rows fetched straight into the row store,
// appended rows inserted with a cached prepared INSERT.
#include "platform/sqlite_query.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>

#include "webdb/platform/datetime.h"
#include "webdb/platform/exceptions.h"

namespace webdb {
namespace {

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
  } else if (v.Type() == VarType::Boolean) {
    rc = sqlite3_bind_int64(st, index, v.RawBool() ? 1 : 0);
  } else if (v.IsText()) {
    rc = bind_text(v.RawText(), false);
  } else if (v.Type() == VarType::UInt64 && v.RawUInt() > static_cast<uint64_t>(INT64_MAX)) {
    rc = sqlite3_bind_double(st, index, static_cast<double>(v.RawUInt()));
  } else if (v.IsInteger()) {
    rc = sqlite3_bind_int64(st, index, v.AsInt64());
  } else if (v.IsFloat()) {
    rc = sqlite3_bind_double(st, index, v.AsDouble());
  } else {
    throw EConvertError("SQLite: parameter " + std::to_string(index) + ": a value of kind " +
                        VarTypeName(v.TypeCode()) + " cannot be bound");
  }
  if (rc != SQLITE_OK) RaiseSqliteError(sqlite3_db_handle(st), rc);
}

std::string Upper(const char* s) {
  std::string u(s);
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

// n of a declared "CHAR(n)"; 0 when there is none or it is no positive int.
int DeclaredSize(const std::string& decl) {
  const size_t open = decl.find('(');
  const size_t first = open == std::string::npos ? open : decl.find_first_not_of(' ', open + 1);
  if (first == std::string::npos) return 0;
  int n = 0;
  const char* end = decl.data() + decl.size();
  const auto [stop, ec] = std::from_chars(decl.data() + first, end, n);
  if (ec != std::errc() || n <= 0) return 0;
  const size_t close = decl.find_first_not_of(' ', static_cast<size_t>(stop - decl.data()));
  return close != std::string::npos && decl[close] == ')' ? n : 0;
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
    def.AnyKind = true;
  } else if (has("INT")) {
    def.DataType = TFieldType::ftLargeint;
  } else if (has("BOOL")) {
    def.DataType = TFieldType::ftBoolean;
  } else if (has("CHAR") || has("CLOB") || has("TEXT")) {
    def.DataType = TFieldType::ftWideString;
    def.Size = DeclaredSize(decl);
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
    // NUMERIC affinity (NUMERIC, DECIMAL, ANY, …): the engine keeps integers, reals and
    // text as they are written, so written values keep their kind.
    def.DataType = value_type == SQLITE_TEXT ? TFieldType::ftWideString : TFieldType::ftFloat;
    def.AnyKind = true;
  }
  return def;
}

bool IsBlank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)) || c == ';'; });
}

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
  AttachHolder<SqliteDatabase>(*this, db, db_, generation_);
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
  std::vector<ColumnReader> readers;
  for (int c = 0; c < columns; ++c) readers.push_back(ReaderOf(Fields(c).DataType()));
  TRowStore& store = MutableStore();
  sqlite3_stmt* st = result_.get();
  int rc = result_rc_;
  while (rc == SQLITE_ROW) {
    const size_t row = store.AppendRow();
    for (int c = 0; c < columns; ++c) {
      const auto col = static_cast<size_t>(c);
      // A new row is all nulls: a null value needs no write.
      switch (readers[col]) {
        case ColumnReader::Int:
          if (sqlite3_column_type(st, c) != SQLITE_NULL) store.SetInt(row, col, sqlite3_column_int64(st, c));
          break;
        case ColumnReader::Float:
          if (sqlite3_column_type(st, c) != SQLITE_NULL) store.SetFloat(row, col, sqlite3_column_double(st, c));
          break;
        case ColumnReader::Date:
        case ColumnReader::Time: {
          const int type = sqlite3_column_type(st, c);
          if (type == SQLITE_NULL) break;
          double v = 0;
          if (type != SQLITE_TEXT ||
              !TextToDateTime(reinterpret_cast<const char*>(sqlite3_column_text(st, c)), v))
            v = sqlite3_column_double(st, c);
          store.SetFloat(row, col, v);
          break;
        }
        case ColumnReader::Text: {
          // sqlite3_column_text gives null exactly for a null value (or when out of memory).
          const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
          if (p != nullptr) store.SetText(row, col, std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(st, c))));
          break;
        }
        case ColumnReader::Blob: {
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
  InsertTable(inserting);
  SqliteDatabase& db = Database();
  const std::string mask = NullMask(values);
  auto it = inserts_.find(mask);
  if (it == inserts_.end()) {
    const std::string sql = InsertSql(mask);
    std::string_view text = sql;
    it = inserts_.emplace(mask, db.Prepare(text)).first;
  }
  sqlite3_stmt* st = it->second.get();
  int index = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    if (mask[i] != '1')
      continue;
    const TField& field = Fields(static_cast<int>(i));
    try {
      // The file keeps text as UTF-16: bytes that are not UTF-8 would arrive changed.
      if (!IsBinaryFieldType(field.DataType()))
        CheckPostedText(values[i], true);
      Bind(st, ++index, values[i], field.DataType());
    } catch (...) {
      sqlite3_clear_bindings(st);  // no binding may outlive the values it points into
      RethrowNamingField(field.FieldName());
    }
  }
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
