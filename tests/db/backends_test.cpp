// One table of values and queries run over every back-end there is here (SQLite native,
// SQLite through ODBC, PostgreSQL through ODBC): each value is written with a parameter, read
// back and compared exactly, kind and text. Each back-end runs every way values come back:
// GetSQLResult, a copy made by InsertDataSet and read back, and `webdb sql` printing CSV and
// JSON (text compared exactly; the printed forms carry no kind). A new way to read values
// back is one more `Path` value and one more case in ReadBack; a new back-end is one more
// `Backend` value.
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "db_fixture.h"
#include "support/pg.h"
#include "support/program.h"
#include "webdb/platform/datetime.h"
#include "webdb/platform/exceptions.h"

namespace webdb {
namespace {

using testing::Strings;

enum class Backend { SQLiteNative, SQLiteOdbc, PostgresOdbc };
// How the values come back to the test.
enum class Path { GetSQLResult, InsertDataSet, ProgramCsv, ProgramJson };

struct Setting {
  Backend backend;
  Path path;
};

std::string NameOf(const ::testing::TestParamInfo<Setting>& info) {
  static const char* const kBackends[] = {"SQLiteNative", "SQLiteOdbc", "PostgresOdbc"};
  static const char* const kPaths[] = {"GetSQLResult", "InsertDataSet", "ProgramCsv",
                                       "ProgramJson"};
  return std::string(kBackends[static_cast<int>(info.param.backend)]) + "_" +
         kPaths[static_cast<int>(info.param.path)];
}

// The kind of value a field holds, as the cases name it.
const char* KindOf(TFieldType t) {
  switch (t) {
    case TFieldType::ftBoolean:
      return "Boolean";
    case TFieldType::ftFloat:
    case TFieldType::ftSingle:
      return "Float";
    case TFieldType::ftCurrency:
    case TFieldType::ftBCD:
      return "Decimal";
    case TFieldType::ftDate:
      return "Date";
    case TFieldType::ftTime:
      return "Time";
    case TFieldType::ftDateTime:
      return "DateTime";
    case TFieldType::ftBlob:
    case TFieldType::ftBytes:
      return "Blob";
    default:
      break;
  }
  if (IsTextFieldType(t))
    return "Text";
  return StorageKindOf(t) == TStorageKind::Int ? "Integer" : "Other";
}

// "Kind:text" of the current value of `f`; "NULL" for null.
std::string Cell(const TField& f) {
  if (f.IsNull())
    return "NULL";
  const std::string text =
      f.DataType() == TFieldType::ftBoolean ? (f.AsBoolean() ? "true" : "false") : f.AsString();
  return std::string(KindOf(f.DataType())) + ":" + text;
}

// Cells of the data lines of `webdb sql --format csv` output (the header line skipped): an
// unquoted empty field is "NULL", every other field its text.
Strings CsvRows(const std::string& out) {
  Strings rows;
  std::string row, cell;
  bool quoted = false, in_quotes = false, header = true;
  const auto end_cell = [&] { return (quoted || !cell.empty()) ? cell : std::string("NULL"); };

  std::vector<std::string> cells;
  for (size_t i = 0; i < out.size(); ++i) {
    const char c = out[i];
    if (in_quotes) {
      if (c == '"' && i + 1 < out.size() && out[i + 1] == '"') {
        cell += '"';
        ++i;
      } else if (c == '"') {
        in_quotes = false;
      } else {
        cell += c;
      }
    } else if (c == '"') {
      in_quotes = quoted = true;
    } else if (c == ',' || c == '\n') {
      cells.push_back(end_cell());
      cell.clear();
      quoted = false;
      if (c == '\n') {
        std::string line;
        for (size_t k = 0; k < cells.size(); ++k)
          line += (k ? "|" : "") + cells[k];
        if (!header)
          rows.push_back(line);
        header = false;
        cells.clear();
      }
    } else if (c != '\r') {
      cell += c;
    }
  }
  return rows;
}

// Rows of `webdb sql --format json` output (an array of objects), each value as its text:
// numbers as written (read through the parser's events, so no digit is lost), "NULL" for
// null. Output that does not parse gives one row saying so.
Strings JsonRows(const std::string& out) {
  struct Events : nlohmann::json_sax<nlohmann::json> {
    Strings rows;
    std::string row;
    int depth = 0;
    bool failed = false;
    bool Cell(const std::string& text) {
      row += (row.empty() ? "" : "|") + text;
      return true;
    }
    bool null() override { return Cell("NULL"); }
    bool boolean(bool v) override { return Cell(v ? "true" : "false"); }
    bool number_integer(number_integer_t v) override { return Cell(std::to_string(v)); }
    bool number_unsigned(number_unsigned_t v) override { return Cell(std::to_string(v)); }
    bool number_float(number_float_t, const string_t& text) override { return Cell(text); }
    bool string(string_t& v) override { return Cell(v); }
    bool binary(binary_t&) override { return Cell("<binary>"); }
    bool start_object(std::size_t) override {
      ++depth;
      row.clear();
      return true;
    }
    bool key(string_t&) override { return true; }
    bool end_object() override {
      --depth;
      rows.push_back(row);
      return true;
    }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& e) override {
      failed = true;
      rows = {std::string("<output is not JSON: ") + e.what() + ">"};
      return false;
    }
  } events;
  nlohmann::json::sax_parse(out, &events);
  return events.rows;
}

// Expected results per back-end, in the order of `Backend`.
using PerBackend = std::array<const char*, 3>;
PerBackend All(const char* same) {
  return {same, same, same};
}

class Backends : public ::testing::TestWithParam<Setting> {
protected:
  void SetUp() override {
    switch (GetParam().backend) {
      case Backend::SQLiteNative:
        db = TDB::CreateSQLiteConn(dir.File("values.db"));
        target = dir.File("values.db");
        break;
      case Backend::SQLiteOdbc:
        target = testing::SQLiteOdbcString(dir.File("values.db"));
        odbc = std::make_unique<TOdbcConnection>(target);
        db = TDB(odbc.get());
        break;
      case Backend::PostgresOdbc: {
        std::string cs;
        WEBDB_REQUIRE_PG(cs);
        target = cs;
        odbc = std::make_unique<TOdbcConnection>(cs);
        db = TDB(odbc.get());
        break;
      }
    }
  }
  void TearDown() override {
    for (const std::string& t : tables)
      db.DoSQL("DROP TABLE IF EXISTS " + t);
    if (!odbc)
      TDB::Free(db);
  }
  [[nodiscard]] bool Postgres() const { return GetParam().backend == Backend::PostgresOdbc; }
  [[nodiscard]] const char* Expected(const PerBackend& e) const {
    return e[static_cast<size_t>(GetParam().backend)];
  }

  // Makes a table unique to this run with the given column list; dropped at the end.
  std::string Table(const std::string& columns) {
    const std::string name =
        "webdb_values_" + std::to_string(::getpid()) + "_" + std::to_string(tables.size());
    db.DoSQL("DROP TABLE IF EXISTS " + name);
    if (!db.DoSQL("CREATE TABLE " + name + " (" + columns + ")"))
      ADD_FAILURE() << "CREATE TABLE failed";
    tables.push_back(name);
    return name;
  }

  // Every row of the query as "Kind:text" cells joined by "|".
  Strings ReadBack(const std::string& sql, const TValues& params = {}) {
    Strings rows;
    switch (GetParam().path) {
      case Path::ProgramCsv:
      case Path::ProgramJson: {
        const bool csv = GetParam().path == Path::ProgramCsv;
        std::vector<std::string> args = {"sql", target, sql, "--format", csv ? "csv" : "json"};
        for (const Variant& p : params)
          args.insert(args.end(), {"-p", "text:" + p.AsString()});
        const testing::ProgramOutcome o = testing::RunWebdb(dir.Path(), args);
        if (o.exit_code != 0)
          return {"<exit " + std::to_string(o.exit_code) + ": " + o.err + ">"};
        return csv ? CsvRows(o.out) : JsonRows(o.out);
      }
      case Path::GetSQLResult:
      case Path::InsertDataSet: {
        std::unique_ptr<TDataSet> ds = db.GetSQLResult(sql, params);
        if (!ds)
          return {"<no result>"};
        for (ds->First(); !ds->Eof(); ds->Next()) {
          std::string row;
          for (int i = 0; i < ds->FieldCount(); ++i)
            row += (i ? "|" : "") + Cell(ds->Fields(i));
          rows.push_back(row);
        }
        break;
      }
    }
    return rows;
  }

  // Rows as ReadBack gives them for this path: the program paths print text only, so the
  // kind in front of each expected cell goes.
  [[nodiscard]] Strings Want(const Strings& expected) const {
    const Path p = GetParam().path;
    if (p != Path::ProgramCsv && p != Path::ProgramJson)
      return expected;
    Strings out;
    for (const std::string& row : expected) {
      std::string shown;
      size_t start = 0;
      while (true) {
        const size_t bar = row.find('|', start);
        std::string cell = row.substr(start, bar == std::string::npos ? bar : bar - start);
        if (cell != "NULL")
          cell = cell.substr(cell.find(':') + 1);
        shown += (start ? "|" : "") + cell;
        if (bar == std::string::npos)
          break;
        start = bar + 1;
      }
      out.push_back(shown);
    }
    return out;
  }

  testing::TempDir dir;
  std::string target;  // the database as the program names it
  std::unique_ptr<TOdbcConnection> odbc;
  TDB db;
  std::vector<std::string> tables;
};

// A value written into a column of the given type with a parameter, then read back.
struct ValueCase {
  const char* name;
  const char* column_type;  // on PostgreSQL `pg_type` when given
  const char* pg_type;
  Variant value;
  PerBackend expected;
  // The error InsertDataSet raises when it copies the value read back (null: it copies it).
  const char* copy_error = nullptr;
};

const ValueCase kValues[] = {
    {"null next to a default", "BIGINT DEFAULT 7", nullptr, Variant::Null(), All("NULL")},
    {"empty text", "VARCHAR(20)", nullptr, Variant(""), All("Text:")},
    {"largest integer", "BIGINT", nullptr, Variant(std::numeric_limits<long long>::max()),
     All("Integer:9223372036854775807")},
    {"smallest integer", "BIGINT", nullptr, Variant(std::numeric_limits<long long>::min()),
     All("Integer:-9223372036854775808")},
    // The SQLite ODBC driver passes a double through a text of 15 digits.
    {"double",
     "DOUBLE PRECISION",
     nullptr,
     Variant(0.1 + 0.2),
     {"Float:0.30000000000000004", "Float:0.3", "Float:0.30000000000000004"}},
    {"tiny double", "DOUBLE PRECISION", nullptr, Variant(5e-324), All("Float:5e-324")},
    // SQLite keeps 15 significant digits of a number in a NUMERIC column (and makes a whole
    // real an integer): what it stores is what comes back.
    {"exact decimal",
     "NUMERIC(20,2)",
     nullptr,
     Variant("12345678901234567.89"),
     {"Integer:12345678901234568", "Integer:12345678901234568", "Decimal:12345678901234567.89"}},
    {"decimal keeps its scale",
     "DECIMAL(10,2)",
     nullptr,
     Variant("1234.50"),
     {"Float:1234.5", "Float:1234.5", "Decimal:1234.50"}},
    {"decimal without precision",
     "NUMERIC",
     nullptr,
     Variant("0.000000000000000000001"),
     {"Float:1e-21", "Float:1e-21", "Decimal:0.000000000000000000001"}},
    {"date", "DATE", nullptr, Variant::Date(EncodeDateTime(2024, 2, 29)), All("Date:2024-02-29")},
    {"time with microseconds", "TIME", nullptr, Variant("07:08:09.123456"),
     All("Time:07:08:09.123456")},
    {"time stamp with microseconds", "TIMESTAMP", nullptr,
     Variant::Date(EncodeDateTimeUs(2024, 5, 6, 7, 8, 9, 123456)),
     All("DateTime:2024-05-06 07:08:09.123456")},
    {"time stamp with milliseconds", "TIMESTAMP", nullptr,
     Variant::Date(EncodeDateTime(1999, 12, 31, 23, 59, 59, 999)),
     All("DateTime:1999-12-31 23:59:59.999")},
    // Beyond 2079 a date-time double is coarser than a microsecond: such a value stays text.
    {"time stamp a double cannot hold", "TIMESTAMP", nullptr, Variant("2200-01-01 00:00:00.000001"),
     All("Text:2200-01-01 00:00:00.000001"),
     "Row 1, field 'v': '2200-01-01 00:00:00.000001' is not a valid date and time for field "
     "'v'"},
    {"null time stamp", "TIMESTAMP", nullptr, Variant::Null(), All("NULL")},
    {"true", "BOOLEAN", nullptr, Variant(true), All("Boolean:true")},
    {"false", "BOOLEAN", nullptr, Variant(false), All("Boolean:false")},
    {"non-ASCII text", "VARCHAR(40)", nullptr, Variant("Grüße, 漢字 😀"), All("Text:Grüße, 漢字 😀")},
};

TEST_P(Backends, ValuesWrittenWithParametersReadBackExactly) {
  for (const ValueCase& c : kValues) {
    SCOPED_TRACE(c.name);
    const std::string table =
        Table(std::string("v ") + (Postgres() && c.pg_type ? c.pg_type : c.column_type));
    ASSERT_TRUE(db.DoSQL("INSERT INTO " + table + " (v) VALUES (?)", {c.value}));
    std::string read_from = table;
    if (GetParam().path == Path::InsertDataSet) {
      // The row goes through a dataset into an identical table, which is then read back.
      read_from = Table(std::string("v ") + (Postgres() && c.pg_type ? c.pg_type : c.column_type));
      std::unique_ptr<TDataSet> rows = db.GetSQLResult("SELECT v FROM " + table);
      ASSERT_TRUE(rows);
      rows->First();
      std::string error;
      try {
        ASSERT_TRUE(db.InsertDataSet(rows.get(), read_from));
      } catch (const Exception& e) {
        error = e.Message();
      }
      EXPECT_EQ(error, c.copy_error ? c.copy_error : "");
      if (c.copy_error)
        continue;
    }
    EXPECT_EQ(ReadBack("SELECT v FROM " + read_from), Want(Strings{Expected(c.expected)}));
  }
}

// Rows of expressions and untyped columns, whose kinds may change from row to row.
struct QueryCase {
  const char* name;
  PerBackend
      sql;  // {SQLite, SQLite, PostgreSQL}; "%t" stands for a table of (n INTEGER, price, note)
  std::array<Strings, 3> expected;
};

const QueryCase kQueries[] = {
    {"coalesce over a nullable number",
     All("SELECT coalesce(price, 0) AS p FROM %t ORDER BY n"),
     {Strings{"Float:0", "Float:2.5", "Float:7"}, Strings{"Float:0", "Float:2.5", "Float:7"},
      Strings{"Decimal:0", "Decimal:2.50", "Decimal:7.00"}}},
    {"integer, real and text in one untyped column",
     {"SELECT x FROM (SELECT 1 AS x UNION ALL SELECT 1.5 UNION ALL SELECT 'abc' UNION ALL SELECT "
      "NULL)",
      "SELECT x FROM (SELECT 1 AS x UNION ALL SELECT 1.5 UNION ALL SELECT 'abc' UNION ALL SELECT "
      "NULL)",
      "SELECT x FROM (VALUES ('1'), ('1.5'), ('abc'), (NULL)) AS v(x)"},
     {Strings{"Text:1", "Text:1.5", "Text:abc", "NULL"},
      Strings{"Text:1", "Text:1.5", "Text:abc", "NULL"},
      Strings{"Text:1", "Text:1.5", "Text:abc", "NULL"}}},
    {"CASE giving an integer, then a real",
     All("SELECT CASE WHEN n = 1 THEN 5 ELSE n * 1.5 END AS c FROM %t ORDER BY n"),
     {Strings{"Float:5", "Float:3", "Float:4.5"}, Strings{"Float:5", "Float:3", "Float:4.5"},
      Strings{"Decimal:5", "Decimal:3.0", "Decimal:4.5"}}},
    {"integer beyond a double's exact range, then a real",
     {"SELECT 9007199254740993 AS x UNION ALL SELECT 0.5",
      "SELECT 9007199254740993 AS x UNION ALL SELECT 0.5",
      "SELECT 9007199254740993 AS x UNION ALL SELECT 0.5"},
     {Strings{"Text:9007199254740993", "Text:0.5"}, Strings{"Text:9007199254740993", "Text:0.5"},
      Strings{"Decimal:9007199254740993", "Decimal:0.5"}}},
    {"integer beyond 32 bits where a driver describes 32",
     All("SELECT 4294967297 AS x"),
     {Strings{"Integer:4294967297"}, Strings{"Integer:4294967297"},
      Strings{"Integer:4294967297"}}},
    {"untyped column whose first value is null",
     {"SELECT note FROM %t ORDER BY n", "SELECT note FROM %t ORDER BY n",
      "SELECT note FROM %t ORDER BY n"},
     {Strings{"NULL", "Integer:42", "Integer:43"}, Strings{"NULL", "Integer:42", "Integer:43"},
      Strings{"NULL", "Text:42", "Text:43"}}},
};

TEST_P(Backends, ExpressionAndUntypedColumnsKeepEveryRowsValue) {
  // SQLite columns without a declared type take whatever kind each value has.
  const std::string table =
      Table(Postgres() ? "n INTEGER, price NUMERIC(10,2), note TEXT" : "n INTEGER, price, note");
  const TValues rows[] = {
      {Variant(1), Variant::Null(), Variant::Null()},
      {Variant(2), Variant(2.5), Variant(Postgres() ? Variant("42") : Variant(42))},
      {Variant(3), Variant(7), Variant(Postgres() ? Variant("43") : Variant(43))}};
  for (const TValues& r : rows)
    ASSERT_TRUE(db.DoSQL("INSERT INTO " + table + " VALUES (?, ?, ?)", r));
  for (const QueryCase& c : kQueries) {
    SCOPED_TRACE(c.name);
    std::string sql = Expected(c.sql);
    if (const size_t at = sql.find("%t"); at != std::string::npos)
      sql.replace(at, 2, table);
    EXPECT_EQ(ReadBack(sql), Want(c.expected[static_cast<size_t>(GetParam().backend)]));
  }
}

// SQLite gives a column whose type name it does not know (DECIMAL, STRING, MONEY) NUMERIC
// affinity: its numbers are stored as numbers, whatever a driver calls the column.
TEST_P(Backends, NumbersInColumnsOfUnknownTypeNamesKeepTheirKind) {
  if (Postgres())
    GTEST_SKIP() << "PostgreSQL columns hold their declared type only";
  const std::string table = Table("n INTEGER, d DECIMAL(10,2), s STRING, m MONEY, v VARCHAR(10)");
  ASSERT_TRUE(db.DoSQL("INSERT INTO " + table + " VALUES (1, 2, 7, 'abc', 42)"));
  ASSERT_TRUE(db.DoSQL("INSERT INTO " + table + " VALUES (2, 3.5, 8, 5, '43')"));
  EXPECT_EQ(ReadBack("SELECT d, s, m, v FROM " + table + " ORDER BY n"),
            Want(Strings{"Float:2|Integer:7|Text:abc|Text:42", "Float:3.5|Integer:8|Text:5|Text:43"}));
}

// A value that the back-end cannot hold as it came is refused, naming the parameter.
struct RefusedCase {
  const char* name;
  Variant value;
  PerBackend message;  // nullptr: the back-end keeps the value exactly
};

const RefusedCase kRefused[] = {
    {"text that is not UTF-8",
     Variant(std::string("ab\xFF"
                         "c")),
     {"SQLite: parameter 1: text is not valid UTF-8 at byte 3",
      "ODBC: parameter 1: text is not valid UTF-8 at byte 3",
      "ODBC: parameter 1: text is not valid UTF-8 at byte 3"}},
    {"text with a NUL byte",
     Variant(std::string("nul\0x", 5)),
     {nullptr, "ODBC: parameter 1: text holds a NUL byte at byte 4",
      "ODBC: parameter 1: text holds a NUL byte at byte 4"}},
};

TEST_P(Backends, TextTheTargetCannotHoldIsRefusedByName) {
  const std::string table = Table("v VARCHAR(20)");
  for (const RefusedCase& c : kRefused) {
    SCOPED_TRACE(c.name);
    const char* message = Expected(c.message);
    std::string error = "<no error>";
    try {
      db.DoSQL("INSERT INTO " + table + " (v) VALUES (?)", {c.value});
    } catch (const Exception& e) {
      error = e.Message();
    }
    if (message == nullptr) {
      EXPECT_EQ(error, "<no error>");
      EXPECT_EQ(ReadBack("SELECT v FROM " + table), Want(Strings{"Text:" + c.value.RawText()}));
      db.DoSQL("DELETE FROM " + table);
    } else {
      EXPECT_EQ(error, message);
    }
  }
  EXPECT_EQ(ReadBack("SELECT count(*) AS n FROM " + table), Want(Strings{"Integer:0"}));
}

TEST_P(Backends, SqlWithANulByteIsRefusedBeforeAnythingRuns) {
  const std::string table = Table("x INTEGER");
  ASSERT_TRUE(db.DoSQL("INSERT INTO " + table + " VALUES (10)"));
  std::string error = "<no error>";
  try {
    db.DoSQL("DELETE FROM " + table + " WHERE x = 10" + std::string(1, '\0') + "; DROP TABLE " +
             table);
  } catch (const Exception& e) {
    error = e.Message();
  }
  EXPECT_EQ(error, "SQL text holds a NUL byte at offset " + std::to_string(25 + table.size()) +
                       "; nothing was run");
  EXPECT_EQ(ReadBack("SELECT x FROM " + table), Want(Strings{"Integer:10"}));
}

// Every back-end with every way back.
std::vector<Setting> AllSettings() {
  std::vector<Setting> all;
  for (Backend b : {Backend::SQLiteNative, Backend::SQLiteOdbc, Backend::PostgresOdbc})
    for (Path p : {Path::GetSQLResult, Path::InsertDataSet, Path::ProgramCsv, Path::ProgramJson})
      all.push_back({b, p});
  return all;
}

INSTANTIATE_TEST_SUITE_P(, Backends, ::testing::ValuesIn(AllSettings()), NameOf);

}  // namespace
}  // namespace webdb
