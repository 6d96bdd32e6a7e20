// The one-shot operations on a connection string with a Host, against a real webdb-server that
// maps the requested server name to PostgreSQL: each call opens and releases its own client and
// server-side session; a failure raises with the server's text.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/pg.h"
#include "support/server_process.h"
#include "support/temp_dir.h"
#include "webdb/db/tdb.h"
#include "webdb/platform/exceptions.h"
#include "webdb/platform/memtable.h"

namespace webdb {
namespace {

TEST(OneShot, EveryFormRunsOnTheServerAndFailuresRaiseTheServersText) {
  std::string pg;
  WEBDB_REQUIRE_PG(pg);
  if (!std::filesystem::exists(test::ServerProgram()))
    GTEST_SKIP() << "webdb-server is not built";
  test::TempDir data;
  test::ServerProcess server(data.Path(), {"--odbc", "pgfront=" + pg});
  const std::string cs("Host=127.0.0.1;Port=" + std::to_string(server.Port()) +
                         ";Data Source=pgfront;ApplicationName=oneshot");
  ASSERT_TRUE(TDB::OneShot::DoSQL(cs, "DROP TABLE IF EXISTS webdb_one_shot;"
                             "CREATE TABLE webdb_one_shot (id integer, name text, amount numeric(8,2))"));
  EXPECT_TRUE(TDB::OneShot::DoSQL(cs, "INSERT INTO webdb_one_shot VALUES (?, ?, ?)",
                         {Variant(1), Variant("eins"), Variant::Null()}));
  TMemTable rows;
  rows.FieldDefs().Add("id", TFieldType::ftInteger);
  rows.FieldDefs().Add("amount", TFieldType::ftBCD);
  rows.Open();
  rows.Append();
  rows.Fields(0).SetAsInteger(2);
  rows.Fields(1).SetAsString("12.50");
  rows.Post();
  EXPECT_TRUE(TDB::OneShot::InsertDataSet(cs, &rows, "webdb_one_shot"));
  std::unique_ptr<TDataSet> ds =
      TDB::OneShot::GetSQLResult(cs, "SELECT id, name, amount FROM webdb_one_shot ORDER BY id", {});
  ASSERT_NE(ds, nullptr);  // the caller's, alive after its client is gone
  EXPECT_EQ(ds->RecordCount(), 2);
  const TValues v =
      TDB::OneShot::GetSQLResult(cs, {"name", "amount"}, "SELECT * FROM webdb_one_shot WHERE id = ?", {Variant(2)});
  ASSERT_EQ(v.size(), 2u);
  EXPECT_TRUE(v[0].IsNull());
  EXPECT_EQ(v[1].AsString(), "12.50");
  // A failure on the server raises its text in every form, the field-value one included.
  for (int form = 0; form < 3; ++form) {
    try {
      if (form == 0) TDB::OneShot::DoSQL(cs, "SELECT * FROM no_such_one_shot");
      if (form == 1) (void)TDB::OneShot::GetSQLResult(cs, "SELECT * FROM no_such_one_shot", {});
      if (form == 2) (void)TDB::OneShot::GetSQLResult(cs, {"x"}, "SELECT * FROM no_such_one_shot", {});
      ADD_FAILURE() << "form " << form << " did not raise";
    } catch (const Exception& e) {
      EXPECT_NE(std::string(e.what()).find("no_such_one_shot"), std::string::npos) << e.what();
    }
  }
  EXPECT_TRUE(TDB::OneShot::DoSQL(cs, "DROP TABLE webdb_one_shot"));
}

}  // namespace
}  // namespace webdb
