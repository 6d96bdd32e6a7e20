// The ODBC query: parameters bound by kind, result columns described and fetched into the
// row store, further result sets through SQLMoreResults, appended rows inserted.
#include "platform/odbc_query.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <mutex>

#include "platform/connection_internal.h"
#include "webdb/platform/datetime.h"
#include "webdb/platform/exceptions.h"
#include "webdb/platform/utf8.h"

namespace webdb {
namespace {

constexpr SQLSMALLINT kSqlServerTime = -154;  // SQL Server's time(n) (SQL_SS_TIME2)

bool ExactInDouble(int64_t v) { return v >= -(int64_t{1} << 53) && v <= (int64_t{1} << 53); }

// Binds `count` values to 1-based parameter positions. `types` and `names` give the target
// fields when the values are a row to insert (may be empty); `positions` the 1-based place
// of each value among those given, for messages. `buffers` is sized here once, so the
// addresses handed to the driver stay valid. Text must be valid UTF-8 without NUL bytes:
// drivers end a text at a NUL and replace what they cannot convert.
void BindParams(const OdbcHandle& st, const std::vector<const Variant*>& values, const std::vector<TFieldType>& types,
                const std::vector<std::string>& names, const std::vector<size_t>& positions,
                std::vector<OdbcParamBuffer>& buffers) {
  buffers.clear();
  buffers.resize(values.size());
  for (size_t k = 0; k < values.size(); ++k) {
    const Variant& v = *values[k];
    const TFieldType type = k < types.size() ? types[k] : TFieldType::ftUnknown;
    OdbcParamBuffer& b = buffers[k];
    const auto n = static_cast<SQLUSMALLINT>(k + 1);
    SQLRETURN rc;
    const auto bind_text = [&](std::string_view s) {
      const std::string problem = TextProblem(s, false);
      if (!problem.empty()) {
        std::string m = "ODBC: parameter " + std::to_string(k < positions.size() ? positions[k] : k + 1);
        if (k < names.size()) m += " ('" + names[k] + "')";
        throw EConvertError(m + ": " + problem);
      }
      b.text = Utf8ToUtf16(s);
      b.indicator = static_cast<SQLLEN>(b.text.size() * sizeof(char16_t));
      const SQLULEN chars = std::max<SQLULEN>(b.text.size(), 1);
      return SQLBindParameter(st.Get(), n, SQL_PARAM_INPUT, SQL_C_WCHAR, chars > 4000 ? SQL_WLONGVARCHAR : SQL_WVARCHAR,
                              chars, 0, b.text.data(), b.indicator, &b.indicator);
    };
    if (v.IsNull()) {
      b.indicator = SQL_NULL_DATA;
      rc = SQLBindParameter(st.Get(), n, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 1, 0, b.bytes.data(), 0, &b.indicator);
    } else if (IsBinaryFieldType(type)) {
      b.bytes = v.AsString();
      b.indicator = static_cast<SQLLEN>(b.bytes.size());
      rc = SQLBindParameter(st.Get(), n, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_VARBINARY,
                            std::max<SQLULEN>(b.bytes.size(), 1), 0, b.bytes.data(), b.indicator, &b.indicator);
    } else if (type == TFieldType::ftTime && (v.Type() == VarType::Date || v.IsFloat())) {
      rc = bind_text(TimeToText(v.AsDate()));
    } else if (v.Type() == VarType::Date || (IsDateFieldType(type) && v.IsFloat())) {
      rc = bind_text(DateTimeToText(v.AsDate()));
    } else if (v.Type() == VarType::Boolean) {
      b.i = v.RawBool() ? 1 : 0;
      rc = SQLBindParameter(st.Get(), n, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_INTEGER, 0, 0, &b.i, 0, nullptr);
    } else if (v.IsText()) {
      rc = bind_text(v.RawText());
    } else if (v.Type() == VarType::UInt64 && v.RawUInt() > static_cast<uint64_t>(INT64_MAX)) {
      b.d = static_cast<double>(v.RawUInt());
      rc = SQLBindParameter(st.Get(), n, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &b.d, 0, nullptr);
    } else if (v.IsInteger()) {
      b.i = v.AsInt64();
      rc = SQLBindParameter(st.Get(), n, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &b.i, 0, nullptr);
    } else if (v.IsFloat()) {
      b.d = v.AsDouble();
      rc = SQLBindParameter(st.Get(), n, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &b.d, 0, nullptr);
    } else {
      throw EConvertError("ODBC: parameter " + std::to_string(k + 1) + ": a value of kind " +
                          VarTypeName(v.TypeCode()) + " cannot be bound");
    }
    OdbcCheck(rc, st);
  }
}

// The field type of a SQLite column by the affinity its declared type name gives it
// (SQLite's rules, in their order); a column of NUMERIC affinity, or with no declared type,
// holds each value as it was written, so its field starts as an integer and widens by value.
TFieldType SqliteAffinityType(std::string tn, bool& any_kind) {
  for (char& ch : tn) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const auto has = [&](const char* part) { return tn.find(part) != std::string::npos; };
  any_kind = false;
  if (has("INT")) return TFieldType::ftLargeint;
  if (has("CHAR") || has("CLOB") || has("TEXT")) return TFieldType::ftWideString;
  if (has("BLOB")) return TFieldType::ftBlob;
  if (has("REAL") || has("FLOA") || has("DOUB")) return TFieldType::ftFloat;
  any_kind = true;
  return TFieldType::ftLargeint;
}

// Reads a long value in pieces; false when it is null. `Unit` is char16_t for text, char for bytes.
template <typename Unit>
bool GetLong(const OdbcHandle& st, SQLUSMALLINT col, SQLSMALLINT c_type, std::basic_string<Unit>& out) {
  out.clear();
  Unit buf[2048];
  const size_t terminator = c_type == SQL_C_BINARY ? 0 : 1;
  for (;;) {
    SQLLEN ind = 0;
    const SQLRETURN rc = OdbcCheck(SQLGetData(st.Get(), col, c_type, buf, sizeof(buf), &ind), st);
    if (rc == SQL_NO_DATA) break;
    if (ind == SQL_NULL_DATA) return false;
    const size_t room = std::size(buf) - terminator;
    const size_t got = ind == SQL_NO_TOTAL || static_cast<size_t>(ind) / sizeof(Unit) > room
                           ? room
                           : static_cast<size_t>(ind) / sizeof(Unit);
    out.append(buf, got);
    if (rc == SQL_SUCCESS || got < room) break;
  }
  return true;
}

// A text attribute of result column `col` ("" when the driver has none).
std::string ColumnText(const OdbcHandle& st, SQLUSMALLINT col, SQLUSMALLINT field) {
  SQLWCHAR text[256];
  SQLSMALLINT bytes = 0;
  if (!SQL_SUCCEEDED(SQLColAttributeW(st.Get(), col, field, text, static_cast<SQLSMALLINT>(sizeof text), &bytes, nullptr)))
    return {};
  const size_t chars =
      std::min<size_t>(static_cast<size_t>(std::max<SQLSMALLINT>(bytes, 0)) / sizeof(SQLWCHAR), std::size(text) - 1);
  return Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text), chars));
}

// The declared type name of `column` in `table`, as the catalog (SQLColumns) gives it; "?"
// when the catalog does not list it.
std::string CatalogTypeName(const OdbcHandle& dbc, const std::string& table, const std::string& column) {
  OdbcHandle st(SQL_HANDLE_STMT, dbc.Get());
  std::u16string t = Utf8ToUtf16(table);
  if (!SQL_SUCCEEDED(SQLColumnsW(st.Get(), nullptr, 0, nullptr, 0, Wide(t), SQL_NTS, nullptr, 0))) return "?";
  std::u16string name, type;
  while (SQL_SUCCEEDED(SQLFetch(st.Get()))) {
    if (!GetLong(st, 4, SQL_C_WCHAR, name) || !SameText(Utf16ToUtf8(name), column)) continue;
    return GetLong(st, 6, SQL_C_WCHAR, type) ? Utf16ToUtf8(type) : std::string();
  }
  return "?";
}

// `dbc`: the connection when its driver reads SQLite files (null otherwise); a column such
// a driver calls "varchar" may be one declared without a type, which the catalog tells.
TFieldDef Describe(const OdbcHandle& st, SQLUSMALLINT col, const OdbcHandle* dbc) {
  const bool sqlite_affinity = dbc != nullptr;
  SQLWCHAR name[512];
  SQLSMALLINT name_len = 0, type = 0, digits = 0, nullable = 0;
  SQLULEN size = 0;
  OdbcCheck(SQLDescribeColW(st.Get(), col, name, static_cast<SQLSMALLINT>(std::size(name)), &name_len, &type, &size,
                            &digits, &nullable),
            st);
  TFieldDef def;
  const size_t n = std::min<size_t>(static_cast<size_t>(std::max<SQLSMALLINT>(name_len, 0)), std::size(name) - 1);
  def.Name = Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(name), n));
  const int text_size = size > 0 && size < (1u << 20) ? static_cast<int>(size) : 0;
  switch (type) {
    case SQL_CHAR:
    case SQL_VARCHAR:
      def.DataType = TFieldType::ftString;
      def.Size = text_size;
      break;
    case SQL_WCHAR:
    case SQL_WVARCHAR:
      def.DataType = TFieldType::ftWideString;
      def.Size = text_size;
      break;
    case SQL_LONGVARCHAR: def.DataType = TFieldType::ftMemo; break;
    case SQL_WLONGVARCHAR: def.DataType = TFieldType::ftWideMemo; break;
    case SQL_TINYINT:
    case SQL_SMALLINT: def.DataType = TFieldType::ftSmallint; break;
    case SQL_INTEGER: def.DataType = TFieldType::ftInteger; break;
    case SQL_BIGINT: def.DataType = TFieldType::ftLargeint; break;
    case SQL_BIT: def.DataType = TFieldType::ftBoolean; break;
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE: def.DataType = TFieldType::ftFloat; break;
    case SQL_DECIMAL:
    case SQL_NUMERIC:
      // Exact: whole numbers of up to 18 digits as integers, any other as decimal text.
      def.DataType = digits == 0 && size > 0 && size <= 18 ? TFieldType::ftLargeint : TFieldType::ftBCD;
      break;
    case SQL_TYPE_DATE: def.DataType = TFieldType::ftDate; break;
    case SQL_TYPE_TIME:
    case kSqlServerTime: def.DataType = TFieldType::ftTime; break;
    case SQL_TYPE_TIMESTAMP:
    case SQL_DATETIME: def.DataType = TFieldType::ftDateTime; break;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY: def.DataType = TFieldType::ftBlob; break;
    default: def.DataType = TFieldType::ftWideString; break;
  }
  // A driver may describe a Boolean column as text of "1" and "0" (the PostgreSQL driver
  // does by default); its type name still tells it.
  // SQLite's NUMERIC and DECIMAL columns hold whatever was written; the SQLite driver
  // describes them as doubles or text.
  const bool affinity_decides =
      sqlite_affinity && (def.DataType == TFieldType::ftFloat || def.DataType == TFieldType::ftBCD);
  if (IsTextFieldType(def.DataType) || affinity_decides) {
    SQLWCHAR type_name[64];
    SQLSMALLINT type_name_len = 0;
    if (SQL_SUCCEEDED(SQLColAttributeW(st.Get(), col, SQL_DESC_TYPE_NAME, type_name,
                                       static_cast<SQLSMALLINT>(sizeof type_name), &type_name_len, nullptr))) {
      const size_t chars = std::min<size_t>(static_cast<size_t>(std::max<SQLSMALLINT>(type_name_len, 0)) / sizeof(SQLWCHAR),
                                            std::size(type_name) - 1);
      std::string tn = Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(type_name), chars));
      if (sqlite_affinity && SameText(tn, "varchar")) {
        const std::string table = ColumnText(st, col, SQL_DESC_BASE_TABLE_NAME);
        const std::string column = ColumnText(st, col, SQL_DESC_BASE_COLUMN_NAME);
        if (!table.empty() && !column.empty()) {
          const std::string declared = CatalogTypeName(*dbc, table, column);
          if (declared != "?") tn = declared;
        }
      }
      if (SameText(tn, "bool") || SameText(tn, "boolean")) {
        def.DataType = TFieldType::ftBoolean;
        def.Size = 0;
      } else if (sqlite_affinity) {
        // The SQLite driver describes a type name it does not know (STRING, MONEY) as text,
        // though SQLite stores numbers in such a column as numbers.
        bool any_kind = false;
        const TFieldType t = SqliteAffinityType(tn, any_kind);
        if (t != TFieldType::ftWideString && (any_kind || !affinity_decides)) {
          def.DataType = t;
          def.Size = 0;
          def.AnyKind = any_kind;
        }
      }
    }
  }
  return def;
}

// True when the integer field type holds `v` as it is (a 16 or 32-bit field reads its
// value cut to that width).
bool FitsFieldType(TFieldType t, int64_t v) {
  switch (t) {
    case TFieldType::ftSmallint: return v >= INT16_MIN && v <= INT16_MAX;
    case TFieldType::ftWord: return v >= 0 && v <= UINT16_MAX;
    case TFieldType::ftInteger: return v >= INT32_MIN && v <= INT32_MAX;
    default: return true;
  }
}

// A Boolean read as text: "1"/"0", "t"/"f", "true"/"false", "yes"/"no" in any letter case.
bool BooleanText(std::string_view t, int64_t& v) {
  for (const char* yes : {"1", "t", "true", "y", "yes", "on"})
    if (SameText(t, yes)) return v = 1, true;
  for (const char* no : {"0", "f", "false", "n", "no", "off"})
    if (SameText(t, no)) return v = 0, true;
  return false;
}


} // namespace

TOdbcQuery::TOdbcQuery(TCustomConnection& connection, std::function<OdbcSession&()> session,
                       DataSetRule rule)
    : TBackendQuery(connection), session_provider_(std::move(session)), rule_(rule) {}

TOdbcQuery::~TOdbcQuery() {
  std::lock_guard lock(ConnectionLock());
  // A detached query's session is gone with its connection, which released its statements.
  if (Attached() && session_ != nullptr)
    session_->Holders().Remove(this);
  Unregister();
  ReleaseHandles();
}

void TOdbcQuery::ReleaseHandles() {
  inserts_.clear();
  UnbindBlock();
  stmt_.Reset();
  generation_ = 0;
}

OdbcSession& TOdbcQuery::Session() {
  OdbcSession& s = session_provider_();
  AttachHolder<OdbcSession>(*this, s, session_, generation_);
  return s;
}

OdbcHandle TOdbcQuery::Run(std::vector<OdbcParamBuffer>& buffers) {
  OdbcSession& s = Session();
  OdbcHandle st(SQL_HANDLE_STMT, s.Dbc().Get());
  if (s.CommandTimeout > 0 && !no_timeout_) {
    OdbcCheck(SQLSetStmtAttrW(st.Get(), SQL_ATTR_QUERY_TIMEOUT,
                              reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(s.CommandTimeout)), 0),
              st);
  }
  std::u16string text = Utf8ToUtf16(sql_);
  if (params_.empty()) {
    OdbcCheck(SQLExecDirectW(st.Get(), Wide(text), SQL_NTS), st);
    return st;
  }
  OdbcCheck(SQLPrepareW(st.Get(), Wide(text), SQL_NTS), st);
  // Values beyond the statement's parameters are ignored; too few is the driver's error.
  SQLSMALLINT count = 0;
  size_t n = params_.size();
  if (SQL_SUCCEEDED(SQLNumParams(st.Get(), &count))) n = std::min(n, static_cast<size_t>(std::max<SQLSMALLINT>(count, 0)));
  std::vector<const Variant*> values;
  for (size_t i = 0; i < n; ++i) values.push_back(&params_[i]);
  BindParams(st, values, {}, {}, {}, buffers);
  OdbcCheck(SQLExecute(st.Get()), st);
  return st;
}

template <typename Fn>
auto TOdbcQuery::WithoutTimeout(Fn fn) {
  struct Scope {
    bool& flag;
    ~Scope() { flag = false; }
  } scope{no_timeout_};
  no_timeout_ = true;
  return fn();
}

int64_t TOdbcQuery::ExecSQL() {
  std::lock_guard lock(ConnectionLock());
  CheckAttached();
  Close();
  return WithoutTimeout([this] {
    std::vector<OdbcParamBuffer> buffers;
    OdbcHandle st = Run(buffers);
    SQLLEN rows = -1;
    if (!SQL_SUCCEEDED(SQLRowCount(st.Get(), &rows)))
      rows = -1;
    // Later statements of a batch report their errors only when their results are reached.
    while (OdbcCheck(SQLMoreResults(st.Get()), st) != SQL_NO_DATA) {
    }
    return static_cast<int64_t>(rows);
  });
}

bool TOdbcQuery::OpenFirstResult() {
  // Text with no statement at all never reaches the driver (one answers "" with the error
  // of an earlier statement).
  if (std::all_of(sql_.begin(), sql_.end(),
                  [](char c) { return std::isspace(static_cast<unsigned char>(c)); })) {
    Close();
    return false;
  }
  return WithoutTimeout([this] { return TBackendQuery::OpenFirstResult(); });
}

void TOdbcQuery::OpenDataSet() {
  if (rule_ == DataSetRule::FirstResult) {
    TBackendQuery::OpenDataSet();
    return;
  }
  try {
    Open();
    while (NextRecordset()) {
    }
  } catch (const std::exception& e) {
    throw Exception(e.what());
  }
}

bool TOdbcQuery::DescribeResult(std::vector<TFieldDef>& defs) {
  for (;;) {
    SQLSMALLINT columns = 0;
    OdbcCheck(SQLNumResultCols(stmt_.Get(), &columns), stmt_);
    if (columns > 0) {
      const OdbcHandle* sqlite_dbc =
          session_ != nullptr && session_->Caps().sqlite_affinity ? &session_->Dbc() : nullptr;
      defs.clear();
      for (SQLSMALLINT c = 1; c <= columns; ++c) defs.push_back(Describe(stmt_, static_cast<SQLUSMALLINT>(c), sqlite_dbc));
      return true;
    }
    if (OdbcCheck(SQLMoreResults(stmt_.Get()), stmt_) == SQL_NO_DATA) return false;
  }
}

bool TOdbcQuery::AdvanceToResult(bool first, std::vector<TFieldDef>& defs) {
  if (first) {
    UnbindBlock();
    stmt_.Reset();
    stmt_ = Run(buffers_);
    if (DescribeResult(defs)) return true;
    stmt_.Reset();
    return false;
  }
  if (!stmt_ || session_ == nullptr || generation_ != session_->Generation()) return false;
  UnbindBlock();
  if (OdbcCheck(SQLMoreResults(stmt_.Get()), stmt_) == SQL_NO_DATA) return false;
  return DescribeResult(defs);
}

void TOdbcQuery::BindBlock() {
  // Budget of the bound buffers of one block; a block holds at most kMaxBlockRows rows.
  constexpr size_t kBlockBytes = size_t{1} << 20;
  constexpr size_t kMaxBlockRows = 1024;
  const OdbcSession::Capabilities caps = session_ != nullptr ? session_->Caps() : OdbcSession::Capabilities{};
  // Cells of bound columns are read again when they do not fit, which needs SQLGetData on
  // bound columns, in any order, and (for blocks of many rows) within a block.
  const bool can_bind = (caps.getdata & SQL_GD_BOUND) != 0 && (caps.getdata & SQL_GD_ANY_COLUMN) != 0 &&
                        (caps.getdata & SQL_GD_ANY_ORDER) != 0;
  const bool blocks = can_bind && (caps.getdata & SQL_GD_BLOCK) != 0;
  const auto columns = static_cast<size_t>(FieldCount());
  bound_.assign(columns, BoundColumn{});
  big_ints_.assign(columns, false);
  size_t row_bytes = 1;
  if (can_bind) {
    for (size_t c = 0; c < columns; ++c) {
      const TField& f = Fields(static_cast<int>(c));
      BoundColumn& b = bound_[c];
      size_t chars = 64;  // the text of a number, date, time, time stamp or Boolean
      if (IsBinaryFieldType(f.DataType())) {
        b.c_type = SQL_C_BINARY;
        b.width = 256;
      } else {
        if (ReaderOf(f.DataType()) == ColumnReader::Text)
          chars = f.Size() > 0 && f.Size() <= 1024 ? static_cast<size_t>(f.Size()) : 255;
        else if (f.DataType() == TFieldType::ftBCD)
          chars = std::clamp<size_t>(static_cast<size_t>(std::max(f.Size(), 0)) + 3, 64, 1024);
        // Narrow text: up to 4 bytes a character and a terminator; UTF-16: 2 units at most.
        b.c_type = caps.narrow_utf8 ? SQL_C_CHAR : SQL_C_WCHAR;
        b.width = caps.narrow_utf8 ? chars * 4 + 1 : (chars * 2 + 1) * sizeof(char16_t);
      }
      row_bytes += b.width + sizeof(SQLLEN);
    }
  }
  block_rows_ = blocks ? std::clamp<size_t>(kBlockBytes / row_bytes, 1, kMaxBlockRows) : 1;
  row_status_.assign(block_rows_, SQL_ROW_SUCCESS);
  OdbcCheck(SQLSetStmtAttrW(stmt_.Get(), SQL_ATTR_ROW_ARRAY_SIZE,
                            reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(block_rows_)), 0),
            stmt_);
  OdbcCheck(SQLSetStmtAttrW(stmt_.Get(), SQL_ATTR_ROWS_FETCHED_PTR, &fetched_, 0), stmt_);
  OdbcCheck(SQLSetStmtAttrW(stmt_.Get(), SQL_ATTR_ROW_STATUS_PTR, row_status_.data(), 0), stmt_);
  for (size_t c = 0; c < columns; ++c) {
    BoundColumn& b = bound_[c];
    if (b.width == 0) continue;
    b.cells.resize(b.width * block_rows_);
    b.lengths.resize(block_rows_);
    OdbcCheck(SQLBindCol(stmt_.Get(), static_cast<SQLUSMALLINT>(c + 1), b.c_type, b.cells.data(),
                         static_cast<SQLLEN>(b.width), b.lengths.data()),
              stmt_);
  }
}

void TOdbcQuery::UnbindBlock() {
  if (block_rows_ == 0) return;
  block_rows_ = 0;
  if (!stmt_) return;
  // The next result of the statement is described and bound afresh.
  SQLFreeStmt(stmt_.Get(), SQL_UNBIND);
  SQLSetStmtAttrW(stmt_.Get(), SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(uintptr_t{1}), 0);
  SQLSetStmtAttrW(stmt_.Get(), SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
  SQLSetStmtAttrW(stmt_.Get(), SQL_ATTR_ROW_STATUS_PTR, nullptr, 0);
}

bool TOdbcQuery::ReadCellAgain(size_t block_row, int c, bool binary) {
  if (block_rows_ > 1)
    OdbcCheck(SQLSetPos(stmt_.Get(), static_cast<SQLSETPOSIROW>(block_row + 1), SQL_POSITION, SQL_LOCK_NO_CHANGE),
              stmt_);
  const auto n = static_cast<SQLUSMALLINT>(c + 1);
  if (binary) return GetLong(stmt_, n, SQL_C_BINARY, text_);
  if (!GetLong(stmt_, n, SQL_C_WCHAR, wide_)) return false;
  Utf16ToUtf8(wide_, text_);
  return true;
}

void TOdbcQuery::StoreText(size_t row, int c, std::string_view text) {
  // Numbers, dates, times, time stamps, Booleans and exact decimals are read as the driver's
  // text, which carries every digit (microseconds, all the digits of a decimal); a value that
  // does not read as its field's type exactly widens the field (integer to float while every
  // integer is exact in a double, else to text), so nothing is cut or zeroed.
  TRowStore& store = MutableStore();
  const auto col = static_cast<size_t>(c);
  const TFieldType type = Fields(c).DataType();
  const auto keep_text = [&] {
    RetypeField(c, TFieldType::ftWideString);
    store.SetText(row, col, text);
  };
  if (type == TFieldType::ftBoolean) {
    int64_t v = 0;
    if (BooleanText(text, v)) store.SetInt(row, col, v);
    else keep_text();
    return;
  }
  if (type == TFieldType::ftBCD) {
    if (CanonicalDecimal(text, canonical_)) store.SetText(row, col, canonical_);
    else keep_text();
    return;
  }
  switch (ReaderOf(type)) {
    case ColumnReader::Int: {
      // As text: a driver converting to an integer itself cuts 1.5 to 1 and may give 0 for
      // a text, when a column's values are of several kinds.
      int64_t i = 0;
      double d = 0;
      if (ParseInt64(text, i)) {
        if (!ExactInDouble(i)) big_ints_[col] = true;
        // A driver may describe a column as 16 or 32 bits that holds more (SQLite's do).
        if (!FitsFieldType(type, i)) RetypeField(c, TFieldType::ftLargeint);
        store.SetInt(row, col, i);
      } else if (!big_ints_[col] && ParseDouble(text, d)) {
        RetypeField(c, TFieldType::ftFloat);
        store.SetFloat(row, col, d);
      } else {
        keep_text();
      }
      break;
    }
    case ColumnReader::Float: {
      int64_t i = 0;
      double d = 0;
      if (ParseInt64(text, i) ? ExactInDouble(i) && (d = static_cast<double>(i), true) : ParseDouble(text, d))
        store.SetFloat(row, col, d);
      else
        keep_text();
      break;
    }
    case ColumnReader::Date:
    case ColumnReader::Time: {
      double v = 0;
      const bool ok = type == TFieldType::ftTime ? TextToTime(text, v) : TextToDateTime(text, v);
      if (ok) store.SetFloat(row, col, v);
      else keep_text();
      break;
    }
    case ColumnReader::Text:
    case ColumnReader::Blob:
      store.SetText(row, col, text);
      break;
  }
}

void TOdbcQuery::ReadCell(size_t row, size_t block_row, int c) {
  const BoundColumn& b = bound_[static_cast<size_t>(c)];
  const bool binary = b.width == 0 ? IsBinaryFieldType(Fields(c).DataType()) : b.c_type == SQL_C_BINARY;
  const auto reread = [&] {
    if (!ReadCellAgain(block_row, c, binary)) return;
    if (binary) MutableStore().SetText(row, static_cast<size_t>(c), text_);
    else StoreText(row, c, text_);
  };
  if (b.width == 0) return reread();
  const SQLLEN length = b.lengths[block_row];
  if (length == SQL_NULL_DATA) return;
  const char* cell = b.cells.data() + block_row * b.width;
  const size_t terminator = b.c_type == SQL_C_BINARY ? 0 : b.c_type == SQL_C_CHAR ? 1 : sizeof(char16_t);
  // SQL_NO_TOTAL or a length past the buffer: the driver cut the value.
  if (length < 0 || static_cast<size_t>(length) + terminator > b.width) return reread();
  const std::string_view bytes(cell, static_cast<size_t>(length));
  if (binary) return MutableStore().SetText(row, static_cast<size_t>(c), bytes);
  if (b.c_type == SQL_C_WCHAR) {
    Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(cell), bytes.size() / sizeof(char16_t)), text_);
    return StoreText(row, c, text_);
  }
  // Narrow text is the database's UTF-8; anything else (bytes that are not UTF-8, a NUL)
  // is read again as UTF-16, as the driver converts it for every reader.
  if (bytes.find('\0') != std::string_view::npos || !IsValidUtf8(bytes)) return reread();
  StoreText(row, c, bytes);
}

bool TOdbcQuery::FetchRows(bool all) {
  if (!stmt_) return false;
  if (block_rows_ == 0) BindBlock();
  const int columns = FieldCount();
  TRowStore& store = MutableStore();
  do {
    fetched_ = 0;
    const SQLRETURN rc = OdbcCheck(SQLFetch(stmt_.Get()), stmt_);
    if (rc == SQL_NO_DATA) {
      UnbindBlock();
      return false;
    }
    for (SQLULEN r = 0; r < fetched_; ++r)
      if (row_status_[r] == SQL_ROW_ERROR) OdbcCheck(SQL_ERROR, stmt_);
    const size_t first = store.RowCount();
    store.AppendRows(fetched_);
    for (SQLULEN r = 0; r < fetched_; ++r)
      for (int c = 0; c < columns; ++c) ReadCell(first + r, r, c);
  } while (all);
  return true;
}

void TOdbcQuery::ReleaseResult() {
  UnbindBlock();
  stmt_.Reset();
  buffers_.clear();
}

void TOdbcQuery::BeforePostRow(bool inserting, const std::vector<Variant>& values) {
  std::lock_guard lock(ConnectionLock());
  CheckAttached();
  InsertTable(inserting);
  OdbcSession& s = Session();
  const std::string mask = NullMask(values);
  std::vector<const Variant*> bound;
  std::vector<TFieldType> types;
  std::vector<std::string> names;
  std::vector<size_t> positions;
  for (size_t i = 0; i < values.size(); ++i) {
    if (mask[i] == '0')
      continue;
    const TField& field = Fields(static_cast<int>(i));
    // Text goes to the driver as UTF-16, and the servers behind it end text at a NUL: such
    // values would arrive changed, so they fail here, naming their field.
    try {
      if (!IsBinaryFieldType(field.DataType()))
        CheckPostedText(values[i], false);
    } catch (...) {
      RethrowNamingField(field.FieldName());
    }
    bound.push_back(&values[i]);
    types.push_back(field.DataType());
    names.push_back(field.FieldName());
    positions.push_back(i + 1);
  }
  auto it = inserts_.find(mask);
  if (it == inserts_.end()) {
    OdbcHandle st(SQL_HANDLE_STMT, s.Dbc().Get());
    std::u16string text = Utf8ToUtf16(InsertSql(mask));
    OdbcCheck(SQLPrepareW(st.Get(), Wide(text), SQL_NTS), st);
    it = inserts_.emplace(mask, std::move(st)).first;
  }
  const OdbcHandle& st = it->second;
  std::vector<OdbcParamBuffer> buffers;
  BindParams(st, bound, types, names, positions, buffers);
  OdbcCheck(SQLExecute(st.Get()), st);
  SQLFreeStmt(st.Get(), SQL_CLOSE);
}

} // namespace webdb
