// The life of a webdb-server's databases: re-bind within the grace period keeps an open
// transaction, the end of the grace period rolls it back, and SIGTERM stops the server with
// exit code 0 after the running commands answered.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "raw_client.h"
#include "webdb/client/remote.h"
#include "webdb/db/tdb.h"
#include "support/server_process.h"
#include "support/temp_dir.h"
#include "webdb/platform/guid.h"

namespace webdb {
namespace {

TEST(ServerLifecycle, GracePeriodKeepsAnOpenTransactionForARebindThenRollsItBack) {
  test::TempDir data;
  test::ServerProcess server(data.Path(), {"--grace", "1"});
  const std::string id = NewGuidText();
  {
    test::RawClient first(server.Port());
    ASSERT_EQ(first.Connect("g.db", id), "");
    ASSERT_EQ(first.Run(id, "CREATE TABLE t (a); BEGIN; INSERT INTO t VALUES (1)"), "");
  }  // the TCP connection drops with the transaction open
  {
    test::RawClient second(server.Port());
    ASSERT_EQ(second.Connect("g.db", id), "");  // re-bound: same database, same transaction
    EXPECT_EQ(second.Value(id, "SELECT count(*) AS v FROM t"), "1");
    EXPECT_EQ(second.Run(id, "INSERT INTO t VALUES (2)"), "");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // past the grace period
  test::RawClient third(server.Port());
  ASSERT_EQ(third.Connect("g.db", id), "");  // opened afresh
  EXPECT_EQ(third.Value(id, "SELECT count(*) AS v FROM t"), "0");
  EXPECT_NE(third.Run(id, "COMMIT"), "");  // no transaction is open any more
  EXPECT_EQ(server.Stop(), 0) << server.Log();
  EXPECT_NE(server.Log().find("rolled back"), std::string::npos) << server.Log();
}

TEST(ServerLifecycle, SigtermLetsTheRunningCommandAnswerAndExitsZero) {
  test::TempDir data;
  test::ServerProcess server(data.Path());
  test::RawClient client(server.Port());
  const std::string id = NewGuidText();
  ASSERT_EQ(client.Connect("s.db", id), "");
  std::string answer = "none";
  std::thread slow([&] {
    // About half a second of work on the server.
    answer = client.Value(id,
                          "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
                          "WHERE x < 3000000) SELECT count(*) AS v FROM c");
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(server.Stop(), 0) << server.Log();
  slow.join();
  EXPECT_EQ(answer, "3000000");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_NE(server.Log().find("stopped"), std::string::npos) << server.Log();
}

// A server restarted under a connected client: the handle's next calls reconnect, the server
// opens the database again for the replayed connection request, and the calls work.
TEST(ServerLifecycle, AHandleWorksOnAfterTheServerRestarted) {
  test::TempDir data;
  auto server = std::make_unique<test::ServerProcess>(data.Path());
  const uint16_t port = server->Port();
  auto client = remote::CreateClient("127.0.0.1", port);
  TDB db = remote::CreateSQLiteConn(client.get(), "r.db");
  ASSERT_NE(db.Object(), nullptr) << TDB::Error;
  ASSERT_TRUE(db.DoSQL("CREATE TABLE t (a); INSERT INTO t VALUES (1)")) << TDB::Error;
  EXPECT_EQ(server->Stop(), 0) << server->Log();
  server = std::make_unique<test::ServerProcess>(data.Path(), std::vector<std::string>{}, port);
  // The first call may meet the dropped connection and end with its error; one of the next
  // few works on the same handle.
  std::string value;
  for (int i = 0; i < 3 && value.empty(); ++i) {
    const TValues v = db.GetSQLResult({"n"}, "SELECT count(*) AS n FROM t");
    if (!v.empty())
      value = v[0].AsString();
  }
  EXPECT_EQ(value, "1") << TDB::Error;
  client.reset();
  EXPECT_EQ(server->Stop(), 0) << server->Log();
}

TEST(ServerLifecycle, ProgramOptionsAreCheckedAndListed) {
  test::TempDir data;
  const struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"--data", data.File("missing")}, "no folder"},
      {{"--listen", "nonsense"}, "ADDR:PORT"},
      {{"--odbc", "no-equals-sign"}, "NAME=CONNECTION-STRING"},
      {{"--max-connections", "0"}, "max-connections"},
  };
  for (const auto& c : cases) {
    std::string cmd = test::ServerProgram();
    for (const std::string& a : c.args)
      cmd += " '" + a + "'";
    cmd += " 2>&1";
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, p))
      out.append(buf, n);
    const int status = ::pclose(p);
    EXPECT_NE(status, 0) << cmd;
    EXPECT_NE(out.find(c.says), std::string::npos) << cmd << "\n" << out;
  }
  std::string help;
  FILE* p = ::popen((test::ServerProgram() + " --help").c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[512];
  while (size_t n = std::fread(buf, 1, sizeof buf, p))
    help.append(buf, n);
  EXPECT_EQ(::pclose(p), 0);
  for (const char* option : {"--listen", "--data", "--odbc", "--grace", "--max-message-size",
                             "--max-line-length", "--max-connections", "--idle-timeout",
                             "--read-timeout", "--stop-timeout", "--quiet", "--verbose"})
    EXPECT_NE(help.find(option), std::string::npos) << option;
}

}  // namespace
}  // namespace webdb
