// The ODBC path against a real PostgreSQL server (WEBDB_PG_CONN): parameters, several
// result sets in one batch, InsertDataSet. Skipped with the reason when no server is reachable.
#include <unistd.h>

#include <gtest/gtest.h>

#include "db_fixture.h"
#include "support/pg.h"
#include "webdb/platform/memtable.h"

namespace webdb {
namespace {

using testing::Strings;
using testing::Texts;

class PostgresOdbc : public ::testing::Test {
protected:
  void SetUp() override {
    std::string cs;
    WEBDB_REQUIRE_PG(cs);
    conn = std::make_unique<TOdbcConnection>(cs);
    db = TDB(conn.get());
    table = "webdb_facade_" + std::to_string(::getpid());
    ASSERT_TRUE(db.DoSQL("DROP TABLE IF EXISTS " + table + "\nGo\nCREATE TABLE " + table +
                         " (id INTEGER PRIMARY KEY, name VARCHAR(40), qty INTEGER)"));
  }
  void TearDown() override {
    if (conn) db.DoSQL("DROP TABLE IF EXISTS " + table);
  }
  std::unique_ptr<TOdbcConnection> conn;
  TDB db;
  std::string table;
};

TEST_F(PostgresOdbc, ParametersSeveralResultSetsAndInsertDataSet) {
  // Surplus values are ignored on this path.
  EXPECT_TRUE(db.DoSQL("INSERT INTO " + table + " VALUES (?, ?, ?)", {Variant(1), Variant("one"), Variant(5), Variant(9)}));
  // A batch with several result sets yields its last one.
  std::unique_ptr<TDataSet> ds = db.GetSQLResult("SELECT 1 AS first; SELECT name, qty FROM " + table, {}, true);
  ASSERT_TRUE(ds);
  ASSERT_EQ(ds->FieldCount(), 2);
  EXPECT_EQ(ds->Fields(0).AsString(), "one");
  ds.reset();

  TMemTable src;
  src.FieldDefs().Add("id", TFieldType::ftString);
  src.FieldDefs().Add("name", TFieldType::ftString);
  src.Open();
  for (const char* id : {"2", "3", "1", "4"}) {  // the third row repeats a key
    src.Append();
    src.Fields(0).SetAsString(id);
    src.Fields(1).SetAsString(std::string("n") + id);
    src.Post();
  }
  EXPECT_THROW(db.InsertDataSet(&src, table), std::exception);
  EXPECT_EQ(src.RecNo(), 3);
  EXPECT_FALSE(conn->InTransaction());
  EXPECT_EQ(Texts(db.GetSQLResult(TStrArray{}, "SELECT count(*), max(id) FROM " + table)), (Strings{"3", "3"}));
}

}  // namespace
}  // namespace webdb
