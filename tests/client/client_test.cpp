// The client worker over real loopback sockets against a small in-test command host: remote
// results against local ones, server refusals, a broken connection and a restarted server under
// a connected handle, time-outs on the injectable clock, and waits off the GUI thread.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/command_host.h"
#include "support/dataset_text.h"
#include "support/temp_dir.h"
#include "webdb/client/client.h"
#include "webdb/command/db_command.h"
#include "webdb/command/db_connection_command.h"
#include "webdb/command/gui_wait.h"
#include "webdb/db/tdb.h"
#include "webdb/platform/exceptions.h"
#include "webdb/platform/memtable.h"

namespace webdb {
namespace {

using WF = TWebDBCommand::TWaitFor;
using St = TDBCommand::TState;

std::atomic<double> g_now{45000.0};
double FakeNow() {
  return g_now.load();
}
void Advance(double seconds) {
  g_now.store(g_now.load() + seconds / 86400.0);
}

class ClientTest : public ::testing::Test {
protected:
  void SetUp() override {
    path = dir.File("demo.db");
    local = TDB::CreateSQLiteConn(path);
    ASSERT_TRUE(local.DoSQL(
        "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, price NUMERIC, note TEXT DEFAULT 'x');"
        "INSERT INTO t VALUES (1, 'one', 1.5, NULL);"
        "INSERT INTO t VALUES (2, '', 20, 'n')"));
    host = std::make_unique<test::CommandHost>();
    client = MakeClient();
  }
  void TearDown() override {
    client.reset();
    host.reset();
    TWebDBCommand::SetClock(nullptr);
    TDB::Free(local);
  }

  std::unique_ptr<TClient> MakeClient() {
    auto c = std::make_unique<TClient>();
    c->SetHost("127.0.0.1");
    c->SetPort(host->Port());
    return c;
  }

  // What the remote factory does: queue the request and wait until the server settles it.
  // A refused connection comes back to its creator; a confirmed one stays queued.
  TDBConnectionCommand* Open(TClient& c, const std::string& name,
                             const std::string& password = {}) {
    auto conn = std::make_unique<TDBConnectionCommand>(name, password, "");
    c.AddCommand(conn.get(), WF::wfSend);
    TDBConnectionCommand* raw = conn.get();
    if (c.WaitForCommand(
            *raw, [raw] { return !raw->Opening(); }, raw->TimeOut(), true) &&
        raw->Connected())
      return conn.release();  // the client frees it with itself
    error = raw->ErrorText();
    return nullptr;
  }

  // What a remote SQL operation does: load, queue, wait bounded, hand the command back.
  template <class Load>
  std::unique_ptr<TDBCommand> Run(TClient& c, TDBConnectionCommand* conn, Load load) {
    auto cmd = std::make_unique<TDBCommand>(conn);
    if (!load(*cmd))
      return cmd;
    c.AddCommand(cmd.get(), WF::wfSend);
    TDBCommand* raw = cmd.get();
    c.WaitForCommand(
        *raw, [raw] { return raw->IsCompleated(); }, raw->TimeOut() + 1);
    return cmd;
  }
  std::unique_ptr<TDBCommand> Sql(TDBConnectionCommand* conn, const std::string& sql,
                                  const TValues& params = {}) {
    return Run(*client, conn, [&](TDBCommand& cmd) { return cmd.DoSQL(sql, params); });
  }
  std::unique_ptr<TDBCommand> Query(TClient& c, TDBConnectionCommand* conn,
                                    const std::string& sql) {
    return Run(c, conn, [&](TDBCommand& cmd) { return cmd.GetSQLResult(sql, {}); });
  }

  test::TempDir dir;
  std::string path;
  TDB local;
  std::unique_ptr<test::CommandHost> host;
  std::unique_ptr<TClient> client;
  std::string error;
};

TEST_F(ClientTest, RemoteResultsAreTheLocalOnes) {
  TDBConnectionCommand* conn = Open(*client, path);
  ASSERT_NE(conn, nullptr) << error;
  EXPECT_EQ(conn->CmdHandler(), client.get());
  const std::string select = "SELECT id, name, price, note FROM t WHERE id >= ? ORDER BY id";
  auto ds = Run(*client, conn, [&](TDBCommand& c) { return c.GetSQLResult(select, {Variant(1)}); });
  ASSERT_TRUE(ds->HasResult()) << ds->ResultErr();
  EXPECT_EQ(test::DataSetText(*ds->ResultDs()),
            test::DataSetText(*local.GetSQLResult(select, {Variant(1)})));
  const TStrArray fields{"name", "note"};
  auto values = Run(*client, conn, [&](TDBCommand& c) {
    return c.GetSQLResult(fields, "SELECT * FROM t WHERE id = ?", {Variant(1)});
  });
  EXPECT_EQ(
      test::ValuesText(values->ResultData()),
      test::ValuesText(local.GetSQLResult(fields, "SELECT * FROM t WHERE id = ?", {Variant(1)})));
  TMemTable rows;
  rows.CopyDataSet(*local.GetSQLResult("SELECT id + 10 AS id, name FROM t"));
  auto insert = Run(*client, conn, [&](TDBCommand& c) { return c.InsertDataSet(&rows, "t"); });
  EXPECT_TRUE(insert->ResultBool()) << insert->ResultErr();
  EXPECT_EQ(local.GetSQLResult({"n"}, "SELECT COUNT(*) AS n FROM t")[0].AsString(), "4");

  // A server error arrives as text; the next call succeeds on the same handle.
  auto bad = Sql(conn, "SELECT * FROM missing");
  EXPECT_TRUE(bad->HasError());
  EXPECT_NE(bad->ResultErr().find("no such table: missing"), std::string::npos);
  EXPECT_TRUE(Sql(conn, "SELECT 1")->HasResult());
  EXPECT_TRUE(client->Connected());
}

TEST_F(ClientTest, ATransactionSpansCallsAndOthersSeeItAfterCommit) {
  TDBConnectionCommand* conn = Open(*client, path);
  ASSERT_NE(conn, nullptr) << error;
  auto other = MakeClient();
  TDBConnectionCommand* reader = Open(*other, path);
  ASSERT_NE(reader, nullptr) << error;
  const std::string count = "SELECT COUNT(*) AS n FROM t";
  ASSERT_TRUE(Sql(conn, "BEGIN")->ResultBool());
  ASSERT_TRUE(Sql(conn, "INSERT INTO t (id, name) VALUES (3, 'three')")->ResultBool());
  EXPECT_EQ(test::DataSetText(*Query(*client, conn, count)->ResultDs()).substr(6), "'3'|\n");
  EXPECT_EQ(test::DataSetText(*Query(*other, reader, count)->ResultDs()).substr(6), "'2'|\n");
  ASSERT_TRUE(Sql(conn, "COMMIT")->ResultBool());
  EXPECT_EQ(test::DataSetText(*Query(*other, reader, count)->ResultDs()).substr(6), "'3'|\n");
}

TEST_F(ClientTest, ARefusedDatabaseEndsTheConnectionAtOnceWithTheServersText) {
  EXPECT_EQ(Open(*client, dir.File("locked.db"), "secret"), nullptr);
  EXPECT_NE(error.find("password"), std::string::npos) << error;
  // Nothing is left queued, so the next pass closes the idle connection.
  EXPECT_TRUE(WaitProcessingMessages([&] { return !client->Connected(); }, 5, "test"));
  EXPECT_TRUE(client->IsEmpty());
}

TEST_F(ClientTest, ABrokenConnectionEndsCallsInFlightAndTheHandleCarriesOn) {
  TDBConnectionCommand* conn = Open(*client, path);
  ASSERT_NE(conn, nullptr) << error;
  const std::string lost = "connection to 127.0.0.1:" + std::to_string(host->Port()) + " lost";
  // Dropped by a server that keeps the connection (re-bind), then by one that restarted.
  for (const bool restart : {false, true}) {
    host->SetPaused(true);
    auto cmd = std::make_unique<TDBCommand>(conn);
    ASSERT_TRUE(cmd->DoSQL("INSERT INTO t (id, name) VALUES (NULL, 'x')"));
    client->AddCommand(cmd.get(), WF::wfSend);
    TDBCommand* raw = cmd.get();
    ASSERT_TRUE(WaitProcessingMessages([raw] { return raw->State() == St::sWFResult; }, 5, "test"));
    if (restart)
      host->Restart();
    else
      host->DropConnections();
    host->SetPaused(false);
    ASSERT_TRUE(client->WaitForCommand(
        *raw, [raw] { return raw->IsCompleated(); }, 5));
    EXPECT_TRUE(raw->HasError());
    EXPECT_EQ(raw->ResultErr(), lost);
    auto next = Sql(conn, "SELECT 1");
    EXPECT_TRUE(next->HasResult()) << next->ResultErr();
    EXPECT_TRUE(conn->Connected());
  }
  EXPECT_EQ(client->WorkerError(), "");
}

TEST_F(ClientTest, WaitsEndByTimeOutAndLeaveNothingQueued) {
  TDBConnectionCommand* conn = Open(*client, path);
  ASSERT_NE(conn, nullptr) << error;
  TWebDBCommand::SetClock(&FakeNow);
  host->SetPaused(true);
  // An SQL command the server never answers.
  auto cmd = std::make_unique<TDBCommand>(conn);
  ASSERT_TRUE(cmd->DoSQL("SELECT 1"));
  client->AddCommand(cmd.get(), WF::wfSend);
  TDBCommand* raw = cmd.get();
  ASSERT_TRUE(WaitProcessingMessages([raw] { return raw->State() == St::sWFResult; }, 5, "test"));
  Advance(21.5);
  ASSERT_TRUE(client->WaitForCommand(
      *raw, [raw] { return raw->IsCompleated(); }, 1));
  EXPECT_FALSE(raw->HasResult());
  EXPECT_FALSE(raw->HasError());
  EXPECT_EQ(client->CmdQueue().Lock().IndexOf(raw), -1);
  client->CmdQueue().Unlock();
  cmd.reset();
  // A connection the server never confirms.
  auto opening = std::make_unique<TDBConnectionCommand>(path, "", "");
  client->AddCommand(opening.get(), WF::wfSend);
  TDBConnectionCommand* pending = opening.get();
  EXPECT_FALSE(client->WaitForCommand(
      *pending,
      [pending] {
        Advance(1);
        return !pending->Opening();
      },
      pending->TimeOut(), true));
  EXPECT_EQ(client->CmdQueue().Lock().IndexOf(pending), -1);
  client->CmdQueue().Unlock();
  opening.reset();
  // The late answers find nobody and are dropped; the handle keeps working.
  host->SetPaused(false);
  auto next = Sql(conn, "SELECT 2");
  EXPECT_TRUE(next->HasResult()) << next->ResultErr();
}

TEST_F(ClientTest, StrayMessagesAreDroppedAndLaterOnesRead) {
  TDBConnectionCommand* conn = Open(*client, path);
  ASSERT_NE(conn, nullptr) << error;
  const int before = host->Received();
  // An unknown function name with its payload, then an acknowledgement nobody waits for.
  host->WriteRaw("NoSuchFunction\r\n{X}\r\nrest of it\r\n");
  // (It is dropped with every byte readable then, so the next message waits until it is gone.)
  TIOHandler* io = client->ClientAccess()->IOHandler();
  ASSERT_TRUE(WaitProcessingMessages([io] { return io->InputBufferIsEmpty(); }, 5, "test"));
  host->WriteRaw("RequestReceived\r\n{00000000-0000-0000-0000-000000000001}\r\n" +
                 std::string("\0\0\0\x02", 4) + "{S}\r\nOk\r\n");
  auto next = Sql(conn, "SELECT 3");
  EXPECT_TRUE(next->HasResult()) << next->ResultErr();
  EXPECT_GT(host->Received(), before);
}

TEST_F(ClientTest, RemoteWaitsRaiseOffTheGuiThread) {
  TDBConnectionCommand* conn = Open(*client, path);
  ASSERT_NE(conn, nullptr) << error;
  TDBCommand cmd(conn);
  std::string message;
  std::thread([&] {
    try {
      client->WaitForCommand(
          cmd, [] { return false; }, 1);
    } catch (const Exception& e) {
      message = e.what();
    }
  }).join();
  EXPECT_EQ(message, "TClient.WaitForCommand: a remote call must run on the GUI thread");
}

}  // namespace
}  // namespace webdb
