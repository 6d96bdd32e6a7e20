// A webdb-server fronting PostgreSQL through --odbc: a remote "SQL Server" connection whose
// server name the operator mapped runs its SQL on PostgreSQL; any other name is refused.
#include <gtest/gtest.h>

#include "support/dataset_text.h"
#include "support/pg.h"
#include "support/server_process.h"
#include "support/temp_dir.h"
#include "webdb/client/remote.h"
#include "webdb/db/tdb.h"

namespace webdb {
namespace {

TEST(ServerOdbc, AMappedServerNameReachesThePostgresDatabase) {
  std::string pg;
  WEBDB_REQUIRE_PG(pg);
  test::TempDir data;
  test::ServerProcess server(data.Path(), {"--odbc", "pgfront=" + pg});
  auto client = remote::CreateClient("127.0.0.1", server.Port());

  TDB db = remote::CreateSQLServerConn(client.get(), "PGFRONT", "", false, "ignored", "ignored",
                                       "", false);
  ASSERT_NE(db.Object(), nullptr) << TDB::Error << server.Log();
  ASSERT_TRUE(db.DoSQL("CREATE TEMP TABLE front (id integer, name text, amount numeric(12,2))"))
      << TDB::Error;
  ASSERT_TRUE(db.DoSQL("INSERT INTO front VALUES (?, ?, ?), (2, NULL, 0.10)",
                       {Variant(1), Variant(std::string("eins")), Variant(std::string("12.34"))}))
      << TDB::Error;
  // The temporary table lives in the one server-side session this handle stands for.
  std::unique_ptr<TDataSet> ds = db.GetSQLResult("SELECT id, name, amount, version() AS v FROM front ORDER BY id");
  ASSERT_NE(ds, nullptr) << TDB::Error;
  EXPECT_NE(ds->FieldByName("v").AsString().find("PostgreSQL"), std::string::npos);
  const TValues row = db.GetSQLResult({"name", "amount"}, "SELECT name, amount FROM front WHERE id = 1");
  ASSERT_EQ(row.size(), 2u) << TDB::Error;
  EXPECT_EQ(row[0].AsString(), "eins");
  EXPECT_EQ(row[1].AsString(), "12.34");
  EXPECT_FALSE(db.DoSQL("SELECT * FROM no_such_table_here"));
  EXPECT_NE(TDB::Error.find("no_such_table_here"), std::string::npos) << TDB::Error;

  EXPECT_EQ(remote::CreateSQLServerConn(client.get(), "otherserver", "master", false, "sa", "x",
                                        "", false),
            nullptr);
  EXPECT_NE(TDB::Error.find("not served here"), std::string::npos) << TDB::Error;
  client.reset();
  EXPECT_EQ(server.Stop(), 0) << server.Log();
}

}  // namespace
}  // namespace webdb
