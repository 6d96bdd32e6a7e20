// InsertDataSet keeps every value as it came: NULL next to defaults, the kinds of values in
// columns without a declared type, and a failing row named by row and field. The same cases
// run on SQLite, SQLite through ODBC and PostgreSQL through ODBC.
#include <unistd.h>

#include <gtest/gtest.h>

#include "db_fixture.h"
#include "support/pg.h"
#include "webdb/platform/datetime.h"
#include "webdb/platform/exceptions.h"
#include "webdb/platform/memtable.h"

namespace webdb {
namespace {

using testing::Strings;
using testing::Texts;

enum class Backend { SQLite, SQLiteOdbc, PostgresOdbc };

std::string Name(const ::testing::TestParamInfo<Backend>& info) {
  switch (info.param) {
    case Backend::SQLite:
      return "SQLite";
    case Backend::SQLiteOdbc:
      return "SQLiteOdbc";
    case Backend::PostgresOdbc:
      return "PostgresOdbc";
  }
  return "";
}

struct Column {
  const char* name;
  TFieldType type;
};

// An open in-memory table with the given fields and rows (Variant() or Null() for NULL).
std::unique_ptr<TMemTable> Source(const std::vector<Column>& columns,
                                  const std::vector<TValues>& rows) {
  auto t = std::make_unique<TMemTable>();
  for (const Column& c : columns)
    t->FieldDefs().Add(c.name, c.type);
  t->Open();
  for (const TValues& row : rows) {
    t->Append();
    for (size_t i = 0; i < row.size(); ++i)
      t->Fields(static_cast<int>(i)).SetValue(row[i]);
    t->Post();
  }
  return t;
}

class InsertValues : public ::testing::TestWithParam<Backend> {
protected:
  void SetUp() override {
    switch (GetParam()) {
      case Backend::SQLite:
        db = TDB::CreateSQLiteConn(dir.File("values.db"));
        break;
      case Backend::SQLiteOdbc:
        odbc = std::make_unique<TOdbcConnection>(testing::SQLiteOdbcString(dir.File("values.db")));
        break;
      case Backend::PostgresOdbc: {
        std::string cs;
        WEBDB_REQUIRE_PG(cs);
        odbc = std::make_unique<TOdbcConnection>(cs);
        break;
      }
    }
    if (odbc)
      db = TDB(odbc.get());
  }
  void TearDown() override {
    for (const std::string& t : tables)
      db.DoSQL("DROP TABLE IF EXISTS " + t);
    if (!odbc)
      TDB::Free(db);
  }
  // Creates a table named after `base` (unique to this process on the shared server) with
  // the column list `columns`; dropped at the end.
  std::string Table(const std::string& base, const std::string& columns) {
    std::string name = base + "_" + std::to_string(::getpid());
    db.DoSQL("DROP TABLE IF EXISTS " + name);
    EXPECT_TRUE(db.DoSQL("CREATE TABLE " + name + " (" + columns + ")"));
    tables.push_back(name);
    return name;
  }
  // Every row of the query as texts, "NULL" for null, "|" between fields.
  Strings Rows(const std::string& sql) {
    Strings out;
    std::unique_ptr<TDataSet> ds = db.GetSQLResult(sql);
    for (ds->First(); !ds->Eof(); ds->Next()) {
      std::string row;
      for (int i = 0; i < ds->FieldCount(); ++i)
        row += (i ? "|" : "") +
               (ds->Fields(i).IsNull() ? std::string("NULL") : ds->Fields(i).AsString());
      out.push_back(row);
    }
    return out;
  }
  std::string InsertError(TDataSet& source, const std::string& table) {
    try {
      db.InsertDataSet(&source, table);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "no error";
  }

  testing::TempDir dir;
  std::unique_ptr<TOdbcConnection> odbc;
  TDB db;
  std::vector<std::string> tables;
};

TEST_P(InsertValues, NullStaysNullNextToDefaultsAndOnlyMissingFieldsTakeTheirDefault) {
  const std::string t = Table(
      "ins_defaults",
      "id INTEGER, n INTEGER DEFAULT 7, s VARCHAR(10) DEFAULT 'dflt', lacking INTEGER DEFAULT 9");
  auto src = Source({{"id", TFieldType::ftInteger},
                     {"n", TFieldType::ftInteger},
                     {"s", TFieldType::ftWideString}},
                    {{Variant(1), Variant::Null(), Variant::Null()},
                     {Variant(2), Variant(3), Variant("")},
                     {Variant(3), Variant(0), Variant("x")}});
  ASSERT_TRUE(db.InsertDataSet(src.get(), t));
  EXPECT_EQ(Rows("SELECT id, n, s, lacking FROM " + t + " ORDER BY id"),
            (Strings{"1|NULL|NULL|9", "2|3||9", "3|0|x|9"}));
  EXPECT_EQ(Texts(db.GetSQLResult({"c"}, "SELECT count(*) AS c FROM " + t + " WHERE s = ''")),
            (Strings{"1"}));
}

TEST_P(InsertValues, CopyingATableIntoAnIdenticalOneKeepsItsNulls) {
  const std::string columns =
      "id INTEGER, n INTEGER DEFAULT 7, r REAL DEFAULT 1.5, s VARCHAR(10) DEFAULT 'dflt'";
  const std::string from = Table("ins_copy_from", columns);
  const std::string to = Table("ins_copy_to", columns);
  ASSERT_TRUE(db.DoSQL("INSERT INTO " + from + " VALUES (1, NULL, NULL, NULL)\nGo\nINSERT INTO " +
                       from + " VALUES (2, 0, 0.25, '')\nGo\nINSERT INTO " + from +
                       " (id) VALUES (3)"));
  std::unique_ptr<TDataSet> rows = db.GetSQLResult("SELECT * FROM " + from);
  ASSERT_TRUE(db.InsertDataSet(rows.get(), to));
  EXPECT_EQ(Rows("SELECT * FROM " + to + " ORDER BY id"),
            Rows("SELECT * FROM " + from + " ORDER BY id"));
  EXPECT_EQ(Rows("SELECT * FROM " + to + " ORDER BY id"),
            (Strings{"1|NULL|NULL|NULL", "2|0|0.25|", "3|7|1.5|dflt"}));
}

TEST_P(InsertValues, AFailingRowIsNamedByRowAndField) {
  const std::string t = Table("ins_named", "id INTEGER, name VARCHAR(20), qty INTEGER");
  struct Case {
    Column field;
    Variant bad;
    std::string message;  // what the error says after "Row 2, "
    bool odbc_only = false;
  };
  const std::vector<Case> cases = {
      {{"name", TFieldType::ftString},
       Variant("ab\xFF"
               "cd"),
       "field 'name': text is not valid UTF-8 at byte 3"},
      {{"qty", TFieldType::ftFloat}, Variant(1.5), "field 'qty': 1.5 would be stored as 2"},
      {{"qty", TFieldType::ftString},
       Variant("many"),
       "field 'qty': 'many' is not a valid integer value"},
      // The ODBC drivers end text at a NUL; a SQLite file keeps it.
      {{"name", TFieldType::ftString},
       Variant(std::string("nul\0x", 5)),
       "field 'name': text holds a NUL byte at byte 4",
       true},
  };
  for (const Case& c : cases) {
    if (c.odbc_only && GetParam() == Backend::SQLite)
      continue;
    db.DoSQL("DELETE FROM " + t);
    auto src = Source({{"id", TFieldType::ftInteger}, c.field},
                      {{Variant(1), Variant::Null()}, {Variant(2), c.bad}});
    const std::string error = InsertError(*src, t);
    EXPECT_EQ(error.rfind("Row 2, " + c.message, 0), 0u) << error;
    EXPECT_EQ(src->RecNo(), 2);
    EXPECT_EQ(Rows("SELECT id FROM " + t), (Strings{"1"})) << "the row before stays";
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, InsertValues,
                         ::testing::Values(Backend::SQLite, Backend::SQLiteOdbc,
                                           Backend::PostgresOdbc),
                         Name);

// SQLite columns without a declared type, or of NUMERIC affinity, hold each value in its own
// kind; InsertDataSet writes them so, and a date column keeps the date.
class InsertUntyped : public testing::SQLiteTest {};

TEST_F(InsertUntyped, ValuesKeepTheirKindInColumnsWithoutADeclaredType) {
  ASSERT_TRUE(db.DoSQL("CREATE TABLE u (id INTEGER, a, n NUMERIC, y ANY, d DATETIME)"));
  struct Case {
    TFieldType type;
    Variant value;
    std::string kind;  // typeof() of a, n and y
    std::string text;  // the stored value as text
  };
  const std::vector<Case> cases = {
      {TFieldType::ftLargeint, Variant(5), "integer", "5"},
      {TFieldType::ftLargeint, Variant(12345678901234567LL), "integer", "12345678901234567"},
      {TFieldType::ftFloat, Variant(1.5), "real", "1.5"},
      {TFieldType::ftWideString, Variant("abc"), "text", "abc"},
      {TFieldType::ftWideString, Variant(""), "text", ""},
  };
  int id = 0;
  for (const Case& c : cases) {
    ++id;
    auto src = Source({{"id", TFieldType::ftInteger}, {"a", c.type}, {"n", c.type}, {"y", c.type}},
                      {{Variant(id), c.value, c.value, c.value}});
    ASSERT_TRUE(db.InsertDataSet(src.get(), "u"));
    EXPECT_EQ(Texts(db.GetSQLResult(
                  {"ka", "kn", "ky", "a", "n", "y"},
                  "SELECT typeof(a) AS ka, typeof(n) AS kn, typeof(y) AS ky, CAST(a AS TEXT) AS a, "
                  "CAST(n AS TEXT) AS n, CAST(y AS TEXT) AS y FROM u WHERE id = ?",
                  {Variant(id)})),
              (Strings{c.kind, c.kind, c.kind, c.text, c.text, c.text}))
        << c.text;
  }
  EXPECT_EQ(Scalar("SELECT id FROM u WHERE a = 5").AsInt64(), 1);

  // A date-time, written as a date or as its text, is stored as the same ISO text.
  auto dates =
      Source({{"id", TFieldType::ftInteger},
              {"d", TFieldType::ftDateTime},
              {"a", TFieldType::ftWideString}},
             {{Variant(10), Variant::Date(EncodeDateTime(2024, 2, 29, 13, 14, 15)), Variant("x")}});
  ASSERT_TRUE(db.InsertDataSet(dates.get(), "u"));
  auto texts = Source({{"id", TFieldType::ftInteger}, {"d", TFieldType::ftWideString}},
                      {{Variant(11), Variant("2024-02-29 13:14:15")}});
  ASSERT_TRUE(db.InsertDataSet(texts.get(), "u"));
  EXPECT_EQ(Texts(db.GetSQLResult({"a", "b"},
                                  "SELECT (SELECT CAST(d AS TEXT) FROM u WHERE id = 10) AS a, "
                                  "(SELECT CAST(d AS TEXT) FROM u WHERE id = 11) AS b")),
            (Strings{"2024-02-29 13:14:15", "2024-02-29 13:14:15"}));
}

}  // namespace
}  // namespace webdb
