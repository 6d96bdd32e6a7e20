// The facade's remote handles: kind tests, the factories on a client, on host and port and
// from a connection string, the one-shot operations, schema operations on a remote database,
// a transaction across calls, a server restarted under a connected handle, and the bound GUI
// thread.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "support/command_host.h"
#include "support/dataset_text.h"
#include "support/temp_dir.h"
#include "webdb/client/client.h"
#include "webdb/command/default_port.h"
#include "webdb/db/tdb.h"
#include "webdb/platform/application.h"
#include "webdb/platform/exceptions.h"

namespace webdb {
namespace {

class TDBRemote : public ::testing::Test {
protected:
  void SetUp() override {
    path = dir.File("demo.db");
    local = TDB::CreateSQLiteConn(path);
    ASSERT_TRUE(local.DoSQL("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT);"
                            "INSERT INTO t VALUES (1, 'one'), (2, NULL)"));
  }
  void TearDown() override { TDB::Free(local); }
  [[nodiscard]] std::string Server() const {
    return "127.0.0.1:" + std::to_string(host.Port());
  }
  [[nodiscard]] std::string Count(TDB db) const {
    const TValues v = db.GetSQLResult({"n"}, "SELECT COUNT(*) AS n FROM t");
    return v.empty() ? "none: " + TDB::Error : v[0].AsString();
  }

  test::TempDir dir;
  std::string path;
  TDB local;
  test::CommandHost host;
};

TEST_F(TDBRemote, KindsOfEveryHandle) {
  TDB client = TDB::CreateClient("127.0.0.1", host.Port());
  TDB conn = TDB::CreateSQLiteConn(client, path);
  ASSERT_TRUE(conn.Assigned()) << TDB::Error;
  struct Case {
    const char* name;
    TDB handle;
    bool is_conn, is_client;
    TDB client;
  };
  const Case cases[] = {
      {"empty", TDB(), false, false, TDB()},
      {"local", local, false, false, TDB()},
      {"client", client, false, true, client},
      {"remote connection", conn, true, false, client},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.handle.IsConnectionCommand(), c.is_conn) << c.name;
    EXPECT_EQ(c.handle.IsClient(), c.is_client) << c.name;
    EXPECT_EQ(c.handle.Client(), c.client) << c.name;
  }
  // The local tests look at local connections only.
  EXPECT_FALSE(conn.IsSQLite());
  EXPECT_EQ(conn.DBType(), TDBType::tUnknown);
  EXPECT_FALSE(TDB::FreeClient(local));
  EXPECT_FALSE(TDB::FreeClient(TDB()));
  EXPECT_TRUE(TDB::FreeClient(conn));  // its client, and the connection with it
}

TEST_F(TDBRemote, HostAndPortFactoriesOwnNothingWhenTheyFail) {
  int connected = 0;
  TDB conn = TDB::CreateSQLiteConn("127.0.0.1", host.Port(), path, {}, {}, [&] { ++connected; });
  ASSERT_TRUE(conn.IsConnectionCommand()) << TDB::Error;
  EXPECT_EQ(connected, 1);
  EXPECT_EQ(Count(conn), "2");
  EXPECT_TRUE(TDB::FreeClient(conn));
  // Refused: no handle, the server's text, and the client made for it is gone again.
  EXPECT_FALSE(TDB::CreateSQLiteConn("127.0.0.1", host.Port(), path, "secret").Assigned());
  EXPECT_NE(TDB::Error.find("password"), std::string::npos) << TDB::Error;
  // A SQL Server this server cannot open: refused with its message as well.
  EXPECT_FALSE(TDB::CreateSQLServerConn("127.0.0.1", host.Port(), "nowhere", "db", true, "", "",
                                        "", false)
                   .Assigned());
  EXPECT_FALSE(TDB::Error.empty());
}

TEST_F(TDBRemote, ConnectionStringsPickRemoteOrLocal) {
  EXPECT_FALSE(TDB::CreateSQLServerConn(std::string()).Assigned());
  // No Host: a native SQL Server connection the application owns, not opened yet.
  TDB native = TDB::CreateSQLServerConn(
      "Data Source=srv;Initial Catalog=shop;User ID=u;Password=p;Persist Security Info=True");
  EXPECT_TRUE(native.IsSqlServer());
  EXPECT_FALSE(native.IsConnectionCommand());
  const TParamList& params = dynamic_cast<TNativeConnection*>(native.Object())->Params();
  EXPECT_EQ(params.Values("User_Name"), "u");
  EXPECT_EQ(params.Values("Database"), "shop");
  EXPECT_TRUE(TDB::Free(native));
  // A blank Host is no host; a Port that is no number, or no TCP port, raises at once.
  native = TDB::CreateSQLServerConn("Host= ;Data Source=srv");
  EXPECT_TRUE(native.IsSqlServer());
  TDB::Free(native);
  for (const char* port : {"12a", "-1", "70000"})
    EXPECT_THROW((void)TDB::CreateSQLServerConn(std::string("Host=127.0.0.1;Port=") + port),
                 EConvertError)
        << port;
  // With a Host: a remote SQL Server connection; this server cannot open one and says so.
  const TDB::TConnStr remote("Host=127.0.0.1;Port=" + std::to_string(host.Port()) +
                             ";Data Source=nowhere;Initial Catalog=shop");
  EXPECT_FALSE(TDB::CreateSQLServerConn(remote.Text).Assigned());
  const std::string refusal = TDB::Error;
  EXPECT_FALSE(refusal.empty());
  // The one-shot forms raise with that text, every form alike.
  const auto raises = [&](const std::function<void()>& call) {
    try {
      call();
    } catch (const Exception& e) {
      return std::string(e.what());
    }
    return std::string("(no exception)");
  };
  EXPECT_EQ(raises([&] { TDB::DoSQL(remote, "SELECT 1"); }), refusal);
  EXPECT_EQ(raises([&] { TDB::DoSQL(remote, "SELECT ?", {Variant(1)}); }), refusal);
  EXPECT_EQ(raises([&] { (void)TDB::GetSQLResult(remote, "SELECT 1", {}); }), refusal);
  EXPECT_EQ(raises([&] { (void)TDB::GetSQLResult(remote, {"a"}, "SELECT 1 AS a", {}); }),
            refusal);
  EXPECT_EQ(raises([&] { TDB::InsertDataSet(remote, nullptr, "t"); }), refusal);
  EXPECT_EQ(raises([&] { TDB::DoSQL(TDB::TConnStr(""), "SELECT 1"); }),
            "DB_U.TDB.DoSQL: Connection string is empty!");
}

TEST_F(TDBRemote, SchemaOperationsRunOnTheRemoteDatabase) {
  TDB client = TDB::CreateClient("127.0.0.1", host.Port());
  TDB conn = TDB::CreateSQLiteConn(client, path);
  ASSERT_TRUE(conn.Assigned()) << TDB::Error;
  EXPECT_FALSE(conn.ExistsTable("items"));
  EXPECT_EQ(TDB::Error, "");
  EXPECT_TRUE(conn.CreateTable("items", {{"id", "INTEGER", true}, {"label", "TEXT", false}}));
  EXPECT_TRUE(conn.ExistsTable("items"));
  EXPECT_TRUE(local.ExistsTable("items"));  // the same file
  EXPECT_TRUE(conn.AddCols("items", {{"price", "NUMERIC", false}}));
  EXPECT_TRUE(local.DoSQL("INSERT INTO items (id, label, price) VALUES (1, 'a', 2.5)"));
  EXPECT_TRUE(conn.DeleteTable("items"));
  EXPECT_FALSE(local.ExistsTable("items"));
  // A failure comes back as false with the server's text, as every remote operation.
  EXPECT_FALSE(conn.AddCols("missing", {{"x", "TEXT", false}}));
  EXPECT_NE(TDB::Error.find("missing"), std::string::npos) << TDB::Error;
  // The file of a remote database is on the server: not deleted from here.
  EXPECT_THROW(conn.DeleteDB("demo.db", dir.Path() + "/"), Exception);
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_THROW(conn.CreateDB("x", "/"), Exception);
  TDB::FreeClient(client);
}

TEST_F(TDBRemote, ATransactionSpansCallsAndASecondClientSeesItAfterCommit) {
  TDB writer = TDB::CreateSQLiteConn("127.0.0.1", host.Port(), path);
  TDB reader = TDB::CreateSQLiteConn("127.0.0.1", host.Port(), path);
  ASSERT_TRUE(writer.Assigned() && reader.Assigned()) << TDB::Error;
  ASSERT_TRUE(writer.DoSQL("BEGIN"));
  ASSERT_TRUE(writer.DoSQL("INSERT INTO t (name) VALUES (?)", {Variant("three")}));
  EXPECT_EQ(Count(writer), "3");
  EXPECT_EQ(Count(reader), "2");
  ASSERT_TRUE(writer.DoSQL("COMMIT"));
  EXPECT_EQ(Count(reader), "3");
  TDB::FreeClient(writer);
  TDB::FreeClient(reader);
}

TEST_F(TDBRemote, AServerRestartedUnderAHandleEndsTheCallInFlightAndTheHandleCarriesOn) {
  TDB conn = TDB::CreateSQLiteConn("127.0.0.1", host.Port(), path);
  ASSERT_TRUE(conn.Assigned()) << TDB::Error;
  // The request waits unread on the socket while the server restarts under it.
  host.SetPaused(true);
  std::thread restart([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    host.Restart();
    host.SetPaused(false);
  });
  EXPECT_FALSE(conn.DoSQL("INSERT INTO t (name) VALUES ('lost?')"));
  restart.join();
  EXPECT_EQ(TDB::Error, "connection to " + Server() + " lost");
  // The same handle reconnects and opens its database again on the restarted server.
  EXPECT_TRUE(conn.DoSQL("INSERT INTO t (name) VALUES ('after')")) << TDB::Error;
  EXPECT_EQ(TDB::Error, "");
  EXPECT_EQ(Count(local), "3");
  TDB::FreeClient(conn);
}

TEST(GuiThread, IsBoundExplicitlyAndRemoteWorkRefusesOtherThreads) {
  Application& app = Application::Instance();
  ASSERT_TRUE(app.GuiThreadBound());
  EXPECT_TRUE(app.IsGuiThread());
  app.BindGuiThread();  // again from the same thread: nothing changes
  std::string bind, make;
  bool gui = true;
  std::thread([&] {
    gui = app.IsGuiThread();
    try {
      app.BindGuiThread();
    } catch (const Exception& e) {
      bind = e.what();
    }
    try {
      (void)TDB::CreateClient("127.0.0.1", kDefaultServerPort);
    } catch (const Exception& e) {
      make = e.what();
    }
  }).join();
  EXPECT_FALSE(gui);
  EXPECT_EQ(bind, "Application.BindGuiThread: the GUI thread is already bound to another thread");
  EXPECT_EQ(make,
            "TClient.Create: a client must be made on the GUI thread (Application::BindGuiThread)");
  EXPECT_TRUE(app.IsGuiThread());
}

}  // namespace
}  // namespace webdb
