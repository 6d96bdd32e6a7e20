// The SQLite query: statements run one by one, rows fetched straight into the row store,
// appended rows inserted with a cached prepared INSERT.
#include "platform/sqlite_query.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <mutex>

#include "webdb/platform/datetime.h"
#include "webdb/platform/exceptions.h"
#include "webdb/platform/utf8.h"

namespace webdb {
namespace {

// "SQLite: parameter 3 ('name'): " for messages about the value at 1-based `position` of
// the values given (the field name when the value is a posted row's).
std::string ParamName(size_t position, std::string_view field) {
  std::string m = "SQLite: parameter " + std::to_string(position);
  if (!field.empty()) m += " ('" + std::string(field) + "')";
  return m + ": ";
}

// Binds one value at 1-based `index` of the statement; `position` and `field` name it in
// errors. Text kinds are bound without a copy: `v` must stay alive until the statement has
// run. `type` is the target field's type when known. Text must be valid UTF-8, since the
// engine would otherwise change it on its way into the UTF-16 database; a NaN is refused,
// since the engine would store it as NULL.
void Bind(sqlite3_stmt* st, int index, const Variant& v, TFieldType type, size_t position, std::string_view field) {
  int rc = SQLITE_OK;
  const auto bind_text = [&](const std::string& s, bool copy) {
    const auto destructor = copy ? SQLITE_TRANSIENT : SQLITE_STATIC;
    if (IsBinaryFieldType(type)) return sqlite3_bind_blob64(st, index, s.data(), s.size(), destructor);
    const std::string problem = TextProblem(s, true);
    if (!problem.empty()) throw EConvertError(ParamName(position, field) + problem);
    return sqlite3_bind_text64(st, index, s.data(), s.size(), destructor, SQLITE_UTF8);
  };
  if (v.IsNull()) {
    rc = sqlite3_bind_null(st, index);
  } else if (type == TFieldType::ftTime && (v.Type() == VarType::Date || v.IsFloat())) {
    rc = bind_text(TimeToText(v.AsDate()), true);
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
    const double d = v.AsDouble();
    if (std::isnan(d)) throw EConvertError(ParamName(position, field) + "NaN cannot be stored (it would read as NULL)");
    rc = sqlite3_bind_double(st, index, d);
  } else {
    throw EConvertError(ParamName(position, field) + "a value of kind " + VarTypeName(v.TypeCode()) +
                        " cannot be bound");
  }
  if (rc != SQLITE_OK) RaiseSqliteError(sqlite3_db_handle(st), rc);
}

std::string Upper(const char* s) {
  std::string u(s);
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

// The field type of a value without declared type.
TFieldType TypeOfValue(int value_type) {
  switch (value_type) {
    case SQLITE_INTEGER: return TFieldType::ftLargeint;
    case SQLITE_FLOAT: return TFieldType::ftFloat;
    case SQLITE_BLOB: return TFieldType::ftBlob;
    default: return TFieldType::ftWideString;
  }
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
// with dates, times and Booleans told apart), else from the first row's value. `soft` is set
// when nothing backs the choice (no declared type, or a numeric one, and no first value):
// the first value that comes decides the type then.
TFieldDef Describe(sqlite3_stmt* st, int col, bool has_row, bool& soft) {
  TFieldDef def;
  const char* name = sqlite3_column_name(st, col);
  def.Name = name != nullptr ? name : "";
  const int value_type = has_row ? sqlite3_column_type(st, col) : SQLITE_NULL;
  const char* raw = sqlite3_column_decltype(st, col);
  const std::string decl = raw != nullptr ? Upper(raw) : std::string();
  const auto has = [&](const char* part) { return decl.find(part) != std::string::npos; };
  soft = false;
  if (decl.empty()) {
    def.DataType = TypeOfValue(value_type);
    soft = value_type == SQLITE_NULL;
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
    def.DataType = value_type == SQLITE_NULL ? TFieldType::ftFloat : TypeOfValue(value_type);
    soft = value_type == SQLITE_NULL;
    def.AnyKind = true;
  }
  return def;
}

constexpr int64_t kExactInDouble = int64_t{1} << 53;  // integers up to this convert to double exactly

bool ExactInDouble(int64_t v) { return v >= -kExactInDouble && v <= kExactInDouble; }

// SQLite's text of a REAL keeps 15 digits only; this form reads back to the same double.
std::string RealText(sqlite3_stmt* st, int c) { return FormatDouble(sqlite3_column_double(st, c)); }

// The offset of the first character at or after `from` that is neither a blank nor inside a
// comment: where the statement SQLite prepares next begins as a reader sees it.
size_t StatementStart(std::string_view sql, size_t from) {
  size_t i = from;
  while (i < sql.size()) {
    if (std::isspace(static_cast<unsigned char>(sql[i]))) {
      ++i;
    } else if (sql.compare(i, 2, "--") == 0) {
      i = sql.find('\n', i);
      if (i == std::string_view::npos)
        return from;
    } else if (sql.compare(i, 2, "/*") == 0) {
      const size_t end = sql.find("*/", i + 2);
      if (end == std::string_view::npos)
        return from;
      i = end + 2;
    } else {
      return i;
    }
  }
  return from;
}

bool IsBlank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)) || c == ';'; });
}

} // namespace

TSqliteQuery::TSqliteQuery(TCustomConnection& connection, std::function<SqliteDatabase&()> database)
    : TBackendQuery(connection), database_(std::move(database)) {}

TSqliteQuery::~TSqliteQuery() {
  std::lock_guard lock(ConnectionLock());
  // A detached query's database is gone with its connection, which released its statements.
  if (Attached() && db_ != nullptr)
    db_->Holders().Remove(this);
  Unregister();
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

void TSqliteQuery::Restart() {
  rest_ = sql_;
  run_version_ = SQLVersion();
  next_param_ = 0;
  stmt_offset_ = std::string::npos;
}

SqliteStmt TSqliteQuery::NextStatement() {
  while (!rest_.empty()) {
    stmt_offset_ = StatementStart(sql_, static_cast<size_t>(rest_.data() - sql_.data()));
    SqliteStmt st = db_->Prepare(rest_);
    if (!st) break;
    const size_t needed = static_cast<size_t>(sqlite3_bind_parameter_count(st.get()));
    if (next_param_ + needed > params_.size())
      throw EDatabaseError(ParamCountMessage("SQLite", next_param_ + needed, params_.size()));
    if (IsBlank(rest_) && next_param_ + needed < params_.size())
      throw EDatabaseError(ParamCountMessage("SQLite", next_param_ + needed, params_.size()));
    for (size_t i = 0; i < needed; ++i)
      Bind(st.get(), static_cast<int>(i + 1), params_[next_param_ + i], TFieldType::ftUnknown, next_param_ + i + 1, {});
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
  std::lock_guard lock(ConnectionLock());
  CheckAttached();
  Close();
  SqliteDatabase& db = Database();
  Restart();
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
    Restart();
  } else if (db_ == nullptr || !db_->IsOpen() || generation_ != db_->Generation() ||
             run_version_ != SQLVersion()) {
    return false;
  }
  result_.reset();
  while (SqliteStmt st = NextStatement()) {
    const int rc = sqlite3_step(st.get());
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) RaiseSqliteError(db_->Handle(), rc);
    const int columns = sqlite3_column_count(st.get());
    if (columns == 0) continue;
    defs.clear();
    soft_.assign(static_cast<size_t>(columns), false);
    big_ints_.assign(static_cast<size_t>(columns), false);
    for (int c = 0; c < columns; ++c) {
      bool soft = false;
      defs.push_back(Describe(st.get(), c, rc == SQLITE_ROW, soft));
      soft_[static_cast<size_t>(c)] = soft;
    }
    result_ = std::move(st);
    result_rc_ = rc;
    return true;
  }
  CheckNoSurplus();
  return false;
}

bool TSqliteQuery::FetchRows(bool all) {
  // SQLite types values, not columns: a column may hold integers, reals, texts and blobs in
  // any mix. Each value is stored exactly; when one does not fit its field's type the field
  // widens (Boolean to integer, integer to float while every integer is exact in a double,
  // numbers and dates to text, anything to blob) and the rows before it are converted.
  // A forward-only read takes rows in blocks of kBlockRows; the field types found so far hold
  // for the blocks after.
  constexpr size_t kBlockRows = 1024;
  const int columns = FieldCount();
  std::vector<bool>& soft = soft_;
  soft.resize(static_cast<size_t>(columns), false);
  std::vector<bool>& big_ints = big_ints_;
  big_ints.resize(static_cast<size_t>(columns), false);
  TRowStore& store = MutableStore();
  sqlite3_stmt* st = result_.get();
  if (st == nullptr) return false;
  int rc = result_rc_;
  for (size_t read = 0; rc == SQLITE_ROW && (all || read < kBlockRows); ++read) {
    const size_t row = store.AppendRow();
    for (int c = 0; c < columns; ++c) {
      const auto col = static_cast<size_t>(c);
      const int vt = sqlite3_column_type(st, c);
      if (vt == SQLITE_NULL) continue;  // a new row is all nulls
      if (soft[col]) {
        soft[col] = false;
        if (Fields(c).DataType() != TypeOfValue(vt)) RetypeField(c, TypeOfValue(vt));
      }
      const TFieldType type = Fields(c).DataType();
      // The value as text or bytes, straight from the statement (a REAL in its exact form).
      const auto store_text = [&] {
        if (vt == SQLITE_FLOAT) return store.SetText(row, col, RealText(st, c));
        const void* p = vt == SQLITE_BLOB ? sqlite3_column_blob(st, c) : sqlite3_column_text(st, c);
        const auto n = static_cast<size_t>(sqlite3_column_bytes(st, c));
        store.SetText(row, col, n == 0 ? std::string_view() : std::string_view(static_cast<const char*>(p), n));
      };
      if (vt == SQLITE_BLOB && !IsBinaryFieldType(type)) RetypeField(c, TFieldType::ftBlob);
      switch (ReaderOf(Fields(c).DataType())) {
        case ColumnReader::Int: {
          if (vt == SQLITE_INTEGER) {
            const int64_t v = sqlite3_column_int64(st, c);
            if (type == TFieldType::ftBoolean && v != 0 && v != 1) RetypeField(c, TFieldType::ftLargeint);
            if (!ExactInDouble(v)) big_ints[col] = true;
            store.SetInt(row, col, v);
          } else if (vt == SQLITE_FLOAT && !big_ints[col]) {
            RetypeField(c, TFieldType::ftFloat);
            store.SetFloat(row, col, sqlite3_column_double(st, c));
          } else {
            RetypeField(c, TFieldType::ftWideString);
            store_text();
          }
          break;
        }
        case ColumnReader::Float:
          if (vt == SQLITE_FLOAT || (vt == SQLITE_INTEGER && ExactInDouble(sqlite3_column_int64(st, c)))) {
            store.SetFloat(row, col, sqlite3_column_double(st, c));
          } else {
            RetypeField(c, TFieldType::ftWideString);
            store_text();
          }
          break;
        case ColumnReader::Date:
        case ColumnReader::Time: {
          // A number counts days (a time: a fraction of one); a text must be a date and time
          // (a time of day in a time column). Anything else widens the field to text.
          const bool time = type == TFieldType::ftTime;
          double v = 0;
          bool fits;
          if (vt != SQLITE_TEXT) {
            v = sqlite3_column_double(st, c);
            fits = time ? v >= 0 && v < 1 : v > -693960.0 && v < 2958466.0;
          } else {
            const std::string_view t(reinterpret_cast<const char*>(sqlite3_column_text(st, c)),
                                     static_cast<size_t>(sqlite3_column_bytes(st, c)));
            fits = time ? TextToTime(t, v) : TextToDateTime(t, v);
          }
          if (!fits) {
            RetypeField(c, TFieldType::ftWideString);
            store_text();
            break;
          }
          store.SetFloat(row, col, v);
          break;
        }
        case ColumnReader::Text:
        case ColumnReader::Blob:
          store_text();
          break;
      }
    }
    rc = sqlite3_step(st);
  }
  result_rc_ = rc;
  if (rc == SQLITE_ROW) return true;
  if (rc != SQLITE_DONE) RaiseSqliteError(db_->Handle(), rc);
  result_.reset();
  return false;
}

void TSqliteQuery::ReleaseResult() { result_.reset(); }

void TSqliteQuery::BeforePostRow(bool inserting, const std::vector<Variant>& values) {
  std::lock_guard lock(ConnectionLock());
  CheckAttached();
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
      Bind(st, ++index, values[i], field.DataType(), i + 1, field.FieldName());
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
