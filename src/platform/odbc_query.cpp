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

TFieldDef Describe(const OdbcHandle& st, SQLUSMALLINT col) {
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
  if (IsTextFieldType(def.DataType)) {
    SQLWCHAR type_name[64];
    SQLSMALLINT type_name_len = 0;
    if (SQL_SUCCEEDED(SQLColAttributeW(st.Get(), col, SQL_DESC_TYPE_NAME, type_name,
                                       static_cast<SQLSMALLINT>(sizeof type_name), &type_name_len, nullptr))) {
      const size_t chars = std::min<size_t>(static_cast<size_t>(std::max<SQLSMALLINT>(type_name_len, 0)) / sizeof(SQLWCHAR),
                                            std::size(type_name) - 1);
      const std::string tn = Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(type_name), chars));
      if (SameText(tn, "bool") || SameText(tn, "boolean")) {
        def.DataType = TFieldType::ftBoolean;
        def.Size = 0;
      }
    }
  }
  return def;
}

// A Boolean read as text: "1"/"0", "t"/"f", "true"/"false", "yes"/"no" in any letter case.
bool BooleanText(std::string_view t, int64_t& v) {
  for (const char* yes : {"1", "t", "true", "y", "yes", "on"})
    if (SameText(t, yes)) return v = 1, true;
  for (const char* no : {"0", "f", "false", "n", "no", "off"})
    if (SameText(t, no)) return v = 0, true;
  return false;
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
      defs.clear();
      for (SQLSMALLINT c = 1; c <= columns; ++c) defs.push_back(Describe(stmt_, static_cast<SQLUSMALLINT>(c)));
      return true;
    }
    if (OdbcCheck(SQLMoreResults(stmt_.Get()), stmt_) == SQL_NO_DATA) return false;
  }
}

bool TOdbcQuery::AdvanceToResult(bool first, std::vector<TFieldDef>& defs) {
  if (first) {
    stmt_.Reset();
    stmt_ = Run(buffers_);
    if (DescribeResult(defs)) return true;
    stmt_.Reset();
    return false;
  }
  if (!stmt_ || session_ == nullptr || generation_ != session_->Generation()) return false;
  if (OdbcCheck(SQLMoreResults(stmt_.Get()), stmt_) == SQL_NO_DATA) return false;
  return DescribeResult(defs);
}

void TOdbcQuery::FetchRows() {
  // Numbers, dates, times, time stamps, Booleans and exact decimals are read as the driver's
  // text, which carries every digit (microseconds, all the digits of a decimal); a value that
  // does not read as its field's type exactly widens the field (integer to float while every
  // integer is exact in a double, else to text), so nothing is cut or zeroed.
  const int columns = FieldCount();
  TRowStore& store = MutableStore();
  std::u16string text;
  std::string bytes;  // also the UTF-8 form of `text`: one buffer for every cell
  std::string canonical;
  std::vector<bool> big_ints(static_cast<size_t>(columns), false);  // an integer beyond 2^53 is stored
  while (OdbcCheck(SQLFetch(stmt_.Get()), stmt_) != SQL_NO_DATA) {
    const size_t row = store.AppendRow();
    for (int c = 0; c < columns; ++c) {
      const auto col = static_cast<size_t>(c);
      const auto n = static_cast<SQLUSMALLINT>(c + 1);
      const TFieldType type = Fields(c).DataType();
      const auto as_text = [&] {
        if (!GetLong(stmt_, n, SQL_C_WCHAR, text)) return false;
        Utf16ToUtf8(text, bytes);
        return true;
      };
      const auto keep_text = [&] {
        RetypeField(c, TFieldType::ftWideString);
        store.SetText(row, col, bytes);
      };
      if (type == TFieldType::ftBoolean) {
        if (!as_text()) continue;
        int64_t v = 0;
        if (BooleanText(bytes, v)) store.SetInt(row, col, v);
        else keep_text();
        continue;
      }
      if (type == TFieldType::ftBCD) {
        if (!as_text()) continue;
        if (CanonicalDecimal(bytes, canonical)) store.SetText(row, col, canonical);
        else keep_text();
        continue;
      }
      switch (ReaderOf(type)) {
        case ColumnReader::Int: {
          // As text: a driver converting to an integer itself cuts 1.5 to 1 and may give
          // 0 for a text, when a column's values are of several kinds.
          if (!as_text()) break;
          int64_t i = 0;
          double d = 0;
          if (ParseInt64(bytes, i)) {
            if (!ExactInDouble(i)) big_ints[col] = true;
            store.SetInt(row, col, i);
          } else if (!big_ints[col] && ParseDouble(bytes, d)) {
            RetypeField(c, TFieldType::ftFloat);
            store.SetFloat(row, col, d);
          } else {
            keep_text();
          }
          break;
        }
        case ColumnReader::Float: {
          if (!as_text()) break;
          int64_t i = 0;
          double d = 0;
          if (ParseInt64(bytes, i) ? ExactInDouble(i) && (d = static_cast<double>(i), true) : ParseDouble(bytes, d))
            store.SetFloat(row, col, d);
          else
            keep_text();
          break;
        }
        case ColumnReader::Date:
        case ColumnReader::Time: {
          if (!as_text()) break;
          double v = 0;
          const bool ok = type == TFieldType::ftTime ? TextToTime(bytes, v) : TextToDateTime(bytes, v);
          if (ok) store.SetFloat(row, col, v);
          else keep_text();
          break;
        }
        case ColumnReader::Text:
          if (as_text()) store.SetText(row, col, bytes);
          break;
        case ColumnReader::Blob:
          if (GetLong(stmt_, n, SQL_C_BINARY, bytes)) store.SetText(row, col, bytes);
          break;
      }
    }
  }
}

void TOdbcQuery::ReleaseResult() {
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
