// CreateDB and DeleteDB on SQL Server handles: the script runs on a temporary connection to
// "master" and the handle keeps its own catalogue, also when the call raises (no server here).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/schema_master_connection.h"
#include "webdb/db/tdb.h"

namespace webdb {
namespace {

// A driver name that the driver manager does not know: every connect fails at once.
constexpr const char* kNoDriver = "webdb test driver that is not installed";

// Records what the temporary connection looked like just before its script ran.
class MasterSeen {
public:
  MasterSeen() {
    detail::SetMasterConnectionObserver([this](TCustomConnection& c) {
      if (auto* odbc = dynamic_cast<TOdbcConnection*>(&c)) {
        kind = "odbc";
        catalogue = odbc->GetProperty("Initial Catalog");
        connection_string = odbc->ConnectionString();
      } else if (auto* native = dynamic_cast<TNativeConnection*>(&c)) {
        kind = "native";
        catalogue = native->Params().Values("Database");
        params = native->Params().Items();
      }
      handle_state = on_run ? on_run() : "";
      ++calls;
    });
  }
  ~MasterSeen() { detail::SetMasterConnectionObserver({}); }
  MasterSeen(const MasterSeen&) = delete;
  MasterSeen& operator=(const MasterSeen&) = delete;

  std::function<std::string()> on_run;  // what to record of the handle while the script runs
  std::string kind, catalogue, connection_string, handle_state;
  std::vector<std::string> params;
  int calls = 0;
};

using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

TEST(SchemaMaster, OdbcHandleRunsOnMasterAndKeepsItsCatalogue) {
  const std::string own = std::string("Driver={") + kNoDriver + "};Server=127.0.0.1;Database=Shop;UID=sa;PWD=pw";
  TOdbcConnection conn(own);
  TDB db(&conn);
  ASSERT_TRUE(db.IsSqlServer());

  for (const bool create : {true, false}) {
    MasterSeen seen;
    seen.on_run = [&] { return conn.GetProperty("Initial Catalog"); };
    // The driver manager's text reaches the caller.
    EXPECT_THAT([&] { create ? db.CreateDB("Sales", "/srv/sql/") : db.DeleteDB("Sales", "/ignored/"); },
                ThrowsMessage<std::exception>(HasSubstr(kNoDriver)));
    ASSERT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.kind, "odbc");
    EXPECT_EQ(seen.catalogue, "master");
    EXPECT_NE(seen.connection_string.find("master"), std::string::npos) << seen.connection_string;
    EXPECT_EQ(seen.connection_string.find("Shop"), std::string::npos) << seen.connection_string;
    EXPECT_NE(seen.connection_string.find("UID=sa"), std::string::npos) << seen.connection_string;
    EXPECT_EQ(seen.handle_state, "Shop");  // the handle's own catalogue while the script runs
    EXPECT_EQ(conn.ConnectionString(), own);
    EXPECT_EQ(conn.GetProperty("Initial Catalog"), "Shop");
  }
}

// Sets the process-wide SQL Server driver name for one test.
class MSSQLDriverName {
public:
  explicit MSSQLDriverName(std::string name) : saved_(MSSQLOdbcDriver()) { SetMSSQLOdbcDriver(std::move(name)); }
  ~MSSQLDriverName() { SetMSSQLOdbcDriver(saved_); }
  MSSQLDriverName(const MSSQLDriverName&) = delete;
  MSSQLDriverName& operator=(const MSSQLDriverName&) = delete;

private:
  std::string saved_;
};

TEST(SchemaMaster, NativeHandleRunsOnACopyOfItsParamsWithMaster) {
  TDB db = TDB::CreateSQLServerConn("127.0.0.1", "Shop", false, "sa", "pw", "schema-test", false);
  ASSERT_TRUE(db.IsSqlServer());
  auto& native = dynamic_cast<TNativeConnection&>(*db.Object());
  const std::vector<std::string> own = native.Params().Items();
  MSSQLDriverName driver(kNoDriver);

  for (const bool create : {true, false}) {
    MasterSeen seen;
    seen.on_run = [&] { return native.Params().Values("Database"); };
    EXPECT_THROW(create ? db.CreateDB("Sales", "/srv/sql/") : db.DeleteDB("Sales", "/ignored/"),
                 std::exception);
    ASSERT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.kind, "native");
    EXPECT_EQ(seen.catalogue, "master");
    std::vector<std::string> expected = own;  // the same parameters, Database changed only
    for (std::string& p : expected) {
      if (p == "Database=Shop") p = "Database=master";
    }
    EXPECT_EQ(seen.params, expected);
    EXPECT_EQ(seen.handle_state, "Shop");
    EXPECT_EQ(native.Params().Items(), own);
  }
  TDB::Free(db);
}

TEST(SchemaMaster, OdbcHandleWithoutCatalogueGetsMaster) {
  const std::string own = std::string("Driver={") + kNoDriver + "};Server=127.0.0.1";
  TOdbcConnection conn(own);
  MasterSeen seen;
  EXPECT_THROW(TDB(&conn).DeleteDB("Sales", ""), std::exception);
  EXPECT_EQ(seen.catalogue, "master");
  EXPECT_EQ(conn.ConnectionString(), own);
}

} // namespace
} // namespace webdb
