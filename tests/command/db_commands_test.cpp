// The connection and SQL commands over in-memory I/O handlers: their bytes on the line, the
// server side on a real SQLite file, the answers taken over on the client, and their edge cases.
#include <gtest/gtest.h>

#include "support/bytes.h"
#include "support/dataset_text.h"
#include "support/temp_dir.h"
#include "webdb/command/command_list.h"
#include "webdb/command/db_command.h"
#include "webdb/command/db_connection_command.h"
#include "webdb/command/gui_wait.h"
#include "webdb/command/request_received_command.h"
#include "webdb/db/tdb.h"
#include "webdb/platform/exceptions.h"
#include "webdb/platform/memtable.h"

#include <thread>

namespace webdb {
namespace {

using WF = TWebDBCommand::TWaitFor;
using Side = TWebDBCommand::TSide;
using CS = TDBConnectionCommand::TDBConnectionState;
using St = TDBCommand::TState;
using CF = TDBCommand::TCalledFor;

const std::string kId = "{11111111-2222-4333-8444-555555555555}";
const std::string kId2 = "{66666666-7777-4888-8999-AAAAAAAAAAAA}";

std::string Count(uint32_t n) {
  return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                     static_cast<char>(n >> 8), static_cast<char>(n)};
}
std::string LE(uint32_t n) {
  std::string s = Count(n);
  return {s.rbegin(), s.rend()};
}

// Writes cmd as one message into memory and returns the bytes.
std::string Wire(TWebDBCommand& cmd) {
  auto t = std::make_unique<TMemoryTransport>();
  TMemoryTransport* raw = t.get();
  TIOHandler io(std::move(t));
  EXPECT_TRUE(TWebDBCommand::Send(&io, cmd));
  return raw->Output();
}

// Reads one message from bytes as the given side would.
std::unique_ptr<TWebDBCommand> Read(const std::string& bytes, Side side) {
  TIOHandler io(std::make_unique<TMemoryTransport>(bytes));
  return TWebDBCommand::Receive(&io, side);
}

double g_now = 45000.0;
double FakeNow() {
  return g_now;
}

// Both ends of one remote database, carried over memory: the client's connection command and
// the server's copy of it in a host list, opened on a SQLite file.
class DBCommands : public ::testing::Test {
protected:
  void SetUp() override {
    RegisterCommandClasses();
    path = dir.File("demo.db");
    local = TDB::CreateSQLiteConn(path);
    ASSERT_TRUE(local.DoSQL(
        "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, price NUMERIC, note TEXT DEFAULT 'x');"
        "INSERT INTO t VALUES (1, 'one', 1.5, NULL);"
        "INSERT INTO t VALUES (2, '', 20, 'n');"
        "INSERT INTO t VALUES (3, NULL, '12.50', 'x')"));
    client = std::make_unique<TDBConnectionCommand>(path, "", "");
    client->SetRequestId(kId);
    server = Open(*client);
    ASSERT_TRUE(client->Connected()) << client->ErrorText();
  }
  void TearDown() override {
    TWebDBCommand::SetClock(nullptr);
    TDB::Free(local);
  }

  // Sends conn's request to the host, lets the host open it and takes the answer over.
  TDBConnectionCommand* Open(TDBConnectionCommand& conn) {
    auto copy = Read(Wire(conn), Side::sServer);
    auto* srv = dynamic_cast<TDBConnectionCommand*>(copy.get());
    EXPECT_NE(srv, nullptr);
    EXPECT_TRUE(srv->DoHandle_Server_wfNone(host));
    EXPECT_EQ(srv->WaitFor(), WF::wfSend);
    answer = Wire(*srv);
    TRequestReceivedCommand ack(conn, kEmptyGuidText);
    conn.RequestReceived(ack);
    auto back = Read(answer, Side::sClient);
    EXPECT_TRUE(conn.DoHandleReceived(*back));
    host.Add(srv);
    owned.push_back(std::move(copy));
    return srv;
  }

  // A DoSQL command for a connection that claims to be open under id (only its bytes are used).
  std::unique_ptr<TDBCommand> PreparedFor(const std::string& id) {
    probe = std::make_unique<TDBConnectionCommand>(path, "", "");
    probe->Init(Side::sClient, CS::csConnected, TDBType::tSQLite, {}, false, false, {}, {}, path,
                {}, {}, {});
    probe->SetRequestId(id);
    auto cmd = std::make_unique<TDBCommand>(probe.get());
    EXPECT_TRUE(cmd->DoSQL("SELECT 1"));
    return cmd;
  }

  // Carries a prepared SQL command to the host, runs it there and takes the answer over.
  void RoundTrip(TDBCommand& cmd) {
    auto copy = Read(Wire(cmd), Side::sServer);
    auto* srv = dynamic_cast<TDBCommand*>(copy.get());
    ASSERT_NE(srv, nullptr);
    host.Add(srv);
    ASSERT_TRUE(srv->DoHandle_Server_wfNone(host));
    ASSERT_TRUE(server->DoHandle_Server_wfNone(host));
    ASSERT_EQ(srv->WaitFor(), WF::wfSend);
    answer = Wire(*srv);
    EXPECT_EQ(srv->WaitFor(), WF::wfCompleated);
    host.Remove(srv);
    TRequestReceivedCommand ack(cmd, kEmptyGuidText);
    cmd.RequestReceived(ack);
    EXPECT_EQ(cmd.WaitFor(), WF::wfReceive);
    auto back = Read(answer, Side::sClient);
    ASSERT_TRUE(cmd.DoHandleReceived(*back));
    EXPECT_EQ(cmd.WaitFor(), WF::wfPickup);
  }

  test::TempDir dir;
  std::string path;
  TDB local;
  TCommandList host;
  std::vector<std::unique_ptr<TWebDBCommand>> owned;
  std::unique_ptr<TDBConnectionCommand> client;
  std::unique_ptr<TDBConnectionCommand> probe;
  TDBConnectionCommand* server = nullptr;
  std::string answer;
};

TEST(DBConnectionCommand, RequestBytesOfBothConstructors) {
  const std::string head = "DBConnection\r\n" + kId + "\r\n" + Count(10) + "Connect\r\n";
  TDBConnectionCommand lite("demo.db", "", "");
  lite.SetRequestId(kId);
  EXPECT_EQ(Wire(lite), head + "1\r\n0\r\n0\r\n\r\n\r\ndemo.db\r\n\r\n\r\n\r\n");
  EXPECT_EQ(lite.WaitFor(), WF::wfRequestReceive);
  EXPECT_TRUE(lite.IsSQLite());
  TDBConnectionCommand mssql("srv\\inst", "db", true, "me", "secret", "app", true);
  mssql.SetRequestId(kId);
  EXPECT_EQ(Wire(mssql), head + "2\r\n-1\r\n-1\r\napp\r\nsrv\\inst\r\ndb\r\nme\r\nsecret\r\n\r\n");
  EXPECT_EQ(mssql.TimeOut(), 20);
  EXPECT_EQ(mssql.Side(), Side::sClient);
}

TEST(DBConnectionCommand, ServerReadsTheRequestLines) {
  RegisterCommandClasses();
  struct Case {
    std::string type, encrypt;
    TDBType want_type;
    bool want_encrypt;
  };
  for (const Case& c :
       {Case{"1", "0", TDBType::tSQLite, false}, Case{"2", "-1", TDBType::tSQLServer, true},
        Case{"0", "5", TDBType::tUnknown, true}}) {
    const std::string bytes = "dbconnection\r\n" + kId + "\r\n" + Count(10) + "Other\r\n" + c.type +
                              "\r\n" + c.encrypt + "\r\n0\r\na\r\ns\r\nd\r\nu\r\np\r\nn\r\n";
    auto got = Read(bytes, Side::sServer);
    auto* srv = dynamic_cast<TDBConnectionCommand*>(got.get());
    ASSERT_NE(srv, nullptr);
    EXPECT_EQ(srv->Func(), "dbconnection");
    EXPECT_EQ(srv->DBType(), c.want_type);
    EXPECT_EQ(srv->State(), CS::csWFConnection);
    EXPECT_EQ(srv->WaitFor(), WF::wfNone);
    EXPECT_EQ(srv->DataBaseName(), "d");
    EXPECT_EQ(srv->Server(), "s");
  }
  for (const std::string& bad : {Count(2) + "Connect\r\n1\r\n",
                                 Count(10) + "Connect\r\nx\r\n0\r\n0\r\n\r\n\r\n\r\n\r\n\r\n\r\n"})
    EXPECT_THROW((void)Read("DBConnection\r\n" + kId + "\r\n" + bad, Side::sServer),
                 EProtocolError);
}

TEST_F(DBCommands, ConnectedAnswerKeepsTheHandleQueuedAndHidesPasswords) {
  EXPECT_EQ(server->State(), CS::csConnected);
  EXPECT_EQ(server->WaitFor(), WF::wfNone);
  EXPECT_EQ(client->WaitFor(), WF::wfReceive);  // stays in its client's queue as the handle
  EXPECT_NE(client->ConnectionString().find("Database=" + path), std::string::npos);
  EXPECT_EQ(client->ConnectionString().find("Password"), std::string::npos);
  EXPECT_EQ(answer.substr(0, answer.find(Count(2))), "DBConnection\r\n" + kId + "\r\n");
}

TEST_F(DBCommands, AServerThatCannotOpenAnswersWithAnErrorBlock) {
  // The local refusal of a password on an engine that cannot encrypt, word for word.
  std::string local_error;
  TDB refused = TDB::CreateSQLiteConn(dir.File("x.db"), "pw");
  try {
    dynamic_cast<TCustomConnection*>(refused.Object())->Open();
  } catch (const std::exception& e) {
    local_error = e.what();
  }
  TDB::Free(refused);
  ASSERT_FALSE(local_error.empty());

  TDBConnectionCommand conn(dir.File("x.db"), "pw", "");
  conn.SetRequestId(kId2);
  auto copy = Read(Wire(conn), Side::sServer);
  auto* srv = dynamic_cast<TDBConnectionCommand*>(copy.get());
  host.Add(srv);
  // An SQL command that arrives while the database is still opening waits attached to it.
  auto sql = Read(Wire(*PreparedFor(kId2)), Side::sServer);
  auto* waiting = dynamic_cast<TDBCommand*>(sql.get());
  ASSERT_TRUE(waiting->DoHandle_Server_wfNone(host));
  ASSERT_TRUE(srv->DoHandle_Server_wfNone(host));
  host.Remove(srv);
  EXPECT_EQ(Wire(*srv),
            "DBConnection\r\n" + kId2 + "\r\n" + Count(2) + "Error\r\n" + local_error + "\r\n");
  EXPECT_EQ(srv->WaitFor(), WF::wfCompleated);  // the host retires it
  EXPECT_EQ(srv->DB(), nullptr);
  EXPECT_EQ(waiting->State(), St::sCompleatedErr);  // attached while it was opening: answered
  EXPECT_EQ(waiting->ResultErr(), local_error);
  EXPECT_EQ(waiting->WaitFor(), WF::wfSend);
  EXPECT_EQ(waiting->Connection(), nullptr);

  TRequestReceivedCommand ack(conn, kEmptyGuidText);
  conn.RequestReceived(ack);
  auto back =
      Read("DBConnection\r\n" + kId2 + "\r\n" + Count(2) + "Error\r\n" + local_error + "\r\n",
           Side::sClient);
  ASSERT_TRUE(conn.DoHandleReceived(*back));
  EXPECT_FALSE(conn.Connected());
  EXPECT_FALSE(conn.Opening());
  EXPECT_EQ(conn.WaitFor(), WF::wfPickup);  // back to its waiting creator at once
  EXPECT_EQ(conn.ErrorText(), local_error);

  // Any other reply word is no answer for it.
  TDBConnectionCommand other(path, "", "");
  other.SetRequestId(kId2);
  auto odd = Read("DBConnection\r\n" + kId2 + "\r\n" + Count(2) + "Busy\r\nx\r\n", Side::sClient);
  EXPECT_FALSE(other.DoHandleReceived(*odd));
  EXPECT_TRUE(other.Opening());
}

TEST_F(DBCommands, RequestBytesCarryCodeConnectionAndSevenItems) {
  TDBCommand cmd(client.get());
  ASSERT_TRUE(cmd.GetSQLResult({"name"}, "SELECT name FROM t WHERE id = ?", {Variant(2)}));
  cmd.SetRequestId(kId2);
  const std::string bytes = Wire(cmd);
  TBytes params;
  AddBytes(TValues{Variant(2)}, params);
  TBytes names;
  AddBytes(TStrArray{"name"}, names);
  const std::string sql = "SELECT name FROM t WHERE id = ?";
  const std::string items = LE(sql.size()) + sql + LE(1) + std::string(1, '\0') +
                            LE(params.size()) + params + LE(names.size()) + names + LE(0) + LE(0) +
                            LE(1) + std::string(1, '\0');
  EXPECT_EQ(bytes,
            "DBCommand\r\n" + kId2 + "\r\n2\r\n" + kId + "\r\n" + Count(items.size()) + items);
  EXPECT_EQ(cmd.State(), St::sWFResult);
  EXPECT_EQ(cmd.WaitFor(), WF::wfRequestReceive);

  auto srv = Read(bytes, Side::sServer);
  auto* got = dynamic_cast<TDBCommand*>(srv.get());
  EXPECT_EQ(got->State(), St::sWFSetup);
  EXPECT_EQ(got->CalledFor(), CF::cfVarSQL);
  EXPECT_EQ(got->ConnectionId(), kId);
  EXPECT_EQ(got->SQL(), sql);
  EXPECT_EQ(test::ValuesText(got->Parameters()), test::ValuesText({Variant(2)}));
  EXPECT_EQ(got->FieldNames(), TStrArray{"name"});
}

// The worked example of the protocol document: DoSQL "SELECT 1" and its answer, byte for byte.
TEST_F(DBCommands, DocumentedDoSQLExample) {
  TDBCommand cmd(client.get());
  ASSERT_TRUE(cmd.DoSQL("SELECT 1"));
  cmd.SetRequestId(kId2);
  const std::string items = test::Bytes({8, 0, 0, 0}) + "SELECT 1" + test::Bytes({1, 0, 0, 0, 0}) +
                            test::Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}) +
                            test::Bytes({1, 0, 0, 0, 0});
  ASSERT_EQ(items.size(), 0x26u);
  EXPECT_EQ(Wire(cmd), "DBCommand\r\n" + kId2 + "\r\n1\r\n" + kId + "\r\n" +
                           test::Bytes({0, 0, 0, 0x26}) + items);
  TDBCommand run(client.get());
  ASSERT_TRUE(run.DoSQL("SELECT 1"));
  run.SetRequestId(kId2);
  RoundTrip(run);
  EXPECT_EQ(answer,
            "DBCommand\r\n" + kId2 + "\r\n1\r\n" + test::Bytes({0, 0, 0, 5, 1, 0, 0, 0, 1}));
  EXPECT_TRUE(run.ResultBool());
}

// Every operation, remote over the commands and local on the same file, gives the same result.
TEST_F(DBCommands, EveryOperationGivesTheLocalResult) {
  const TValues params{Variant::Null(), Variant(2), Variant("one"), Variant(1.5)};
  const std::string select =
      "SELECT id, name, price, note FROM t WHERE name IS ? OR id = ? OR name = ? OR price = ? "
      "ORDER BY id";
  {
    TDBCommand cmd(client.get());
    ASSERT_TRUE(cmd.GetSQLResult(select, params));
    RoundTrip(cmd);
    ASSERT_TRUE(cmd.HasResult()) << cmd.ResultErr();
    auto want = local.GetSQLResult(select, params);
    EXPECT_EQ(test::DataSetText(*cmd.ResultDs()), test::DataSetText(*want));
    // An empty result still carries its structure.
    ASSERT_TRUE(cmd.GetSQLResult("SELECT id, name FROM t WHERE 1=2", {}));
    RoundTrip(cmd);
    EXPECT_EQ(cmd.ResultDs()->FieldCount(), 2);
    EXPECT_TRUE(cmd.ResultDs()->IsEmpty());
    // The caller may keep the dataset past the command.
    cmd.SetFreeResultDsOnDestroy(false);
    std::unique_ptr<TMemTable> kept(cmd.ResultDs());
    (void)kept;
  }
  {
    TDBCommand cmd(client.get());
    ASSERT_TRUE(
        cmd.GetSQLResult({"name", "price", "note"}, "SELECT * FROM t WHERE id = ?", {Variant(3)}));
    RoundTrip(cmd);
    EXPECT_EQ(test::ValuesText(cmd.ResultData()),
              test::ValuesText(local.GetSQLResult({"name", "price", "note"},
                                                  "SELECT * FROM t WHERE id = ?", {Variant(3)})));
  }
  {
    TDBCommand cmd(client.get());
    // A script of several statements, then one with a NULL parameter next to a default.
    ASSERT_TRUE(
        cmd.DoSQL("INSERT INTO t (id, name) VALUES (4, 'four');\nGo\nINSERT INTO t (id, name) "
                  "VALUES (5, 'five')"));
    RoundTrip(cmd);
    EXPECT_TRUE(cmd.HasResult());
    EXPECT_TRUE(cmd.ResultBool());
    const std::string insert = "INSERT INTO t (id, name, price) VALUES (?, ?, ?)";
    ASSERT_TRUE(cmd.DoSQL(insert, {Variant(6), Variant::Null(), Variant("7.10")}));
    RoundTrip(cmd);
    EXPECT_TRUE(cmd.ResultBool());
    ASSERT_TRUE(local.DoSQL(insert, {Variant(7), Variant::Null(), Variant("7.10")}));
    const TStrArray fields{"name", "price", "note"};
    EXPECT_EQ(test::ValuesText(local.GetSQLResult(fields, "SELECT * FROM t WHERE id = 6")),
              test::ValuesText(local.GetSQLResult(fields, "SELECT * FROM t WHERE id = 7")));
  }
  {
    TMemTable rows;
    rows.CopyDataSet(*local.GetSQLResult("SELECT id + 10 AS id, name, price FROM t WHERE id <= 3"));
    TDBCommand cmd(client.get());
    ASSERT_TRUE(cmd.InsertDataSet(&rows, "t", true));
    RoundTrip(cmd);
    EXPECT_TRUE(cmd.ResultBool()) << cmd.ResultErr();
    auto copied =
        local.GetSQLResult("SELECT id - 10 AS id, name, price FROM t WHERE id > 10 ORDER BY id");
    auto source = local.GetSQLResult("SELECT id, name, price FROM t WHERE id <= 3 ORDER BY id");
    EXPECT_EQ(test::DataSetText(*copied), test::DataSetText(*source));
  }
}

TEST_F(DBCommands, AServerErrorArrivesAsCodeFourAndALaterSuccessClearsIt) {
  TDBCommand cmd(client.get());
  ASSERT_TRUE(cmd.DoSQL("INSERT INTO missing VALUES (1)"));
  RoundTrip(cmd);
  EXPECT_TRUE(cmd.HasError());
  EXPECT_FALSE(cmd.HasResult());
  EXPECT_TRUE(cmd.IsCompleated());
  EXPECT_EQ(cmd.CalledFor(), CF::cfError);
  EXPECT_NE(cmd.ResultErr().find("no such table: missing"), std::string::npos) << cmd.ResultErr();
  EXPECT_EQ(answer.substr(0, answer.find("\r\n", 13) + 5),
            "DBCommand\r\n" + cmd.RequestId() + "\r\n4\r\n");
  ASSERT_TRUE(cmd.DoSQL("SELECT 1"));
  RoundTrip(cmd);
  EXPECT_TRUE(cmd.HasResult());
  EXPECT_FALSE(cmd.HasError());
}

TEST_F(DBCommands, AnUnknownConnectionIsAnsweredAfterOneSecond) {
  TWebDBCommand::SetClock(&FakeNow);
  for (const bool wrong_kind : {false, true}) {
    TDBCommand cmd(client.get());
    ASSERT_TRUE(cmd.DoSQL("SELECT 1"));
    std::string bytes = Wire(cmd);
    if (!wrong_kind)
      bytes.replace(bytes.find(kId), kId.size(), kId2);  // a connection nobody opened
    auto copy = Read(bytes, Side::sServer);
    auto* srv = dynamic_cast<TDBCommand*>(copy.get());
    TCommandList list;
    list.Add(srv);  // under its own id it names itself: no connection command
    if (wrong_kind)
      srv->SetRequestId(kId);
    EXPECT_FALSE(srv->DoHandle_Server_wfNone(list));
    g_now += 0.9 / 86400;
    EXPECT_FALSE(srv->DoHandle_Server_wfNone(list));
    EXPECT_EQ(srv->State(), St::sWFSetup);
    g_now += 0.2 / 86400;
    ASSERT_TRUE(srv->DoHandle_Server_wfNone(list));
    EXPECT_EQ(srv->WaitFor(), WF::wfSend);
    auto back = Read(Wire(*srv), Side::sClient);
    back->SetRequestId(cmd.RequestId());
    cmd.RequestReceived(*back);
    ASSERT_TRUE(cmd.DoHandleReceived(*back));
    EXPECT_TRUE(cmd.HasError());
    EXPECT_EQ(cmd.ResultErr(), "unknown connection");
  }
}

TEST_F(DBCommands, RotationRunsReadyCommandsOneACall) {
  TDBCommand loader(client.get());
  ASSERT_TRUE(loader.DoSQL("SELECT 1"));
  auto copy = Read(Wire(loader), Side::sServer);
  auto* ready = dynamic_cast<TDBCommand*>(copy.get());
  TDBCommand idle_first, idle_third;  // never received, so never ready to run
  server->AttachCommand(&idle_first);
  host.Add(ready);
  ASSERT_TRUE(ready->DoHandle_Server_wfNone(host));
  EXPECT_EQ(ready->State(), St::sWFRun);
  server->AttachCommand(&idle_third);
  EXPECT_TRUE(server->DoHandle_Server_wfNone(host));  // skips the first
  EXPECT_EQ(ready->State(), St::sWFRun);
  EXPECT_TRUE(server->DoHandle_Server_wfNone(host));  // runs the second and drops it
  EXPECT_EQ(ready->State(), St::sCompleated);
  EXPECT_EQ(server->Commands(), (std::vector<TDBCommand*>{&idle_first, &idle_third}));
  EXPECT_TRUE(server->DoHandle_Server_wfNone(host));  // past the end: wraps to the first
  EXPECT_TRUE(server->DoHandle_Server_wfNone(host));
  EXPECT_EQ(server->Commands().size(), 2u);
  server->DetachCommand(&idle_first);
  server->DetachCommand(&idle_third);
  host.Remove(ready);
}

TEST_F(DBCommands, ClientEdgeCases) {
  EXPECT_THROW(TDBCommand(nullptr), Exception);
  TMemTable not_a_connection;
  try {
    TDBCommand bad(&not_a_connection);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(),
                 "TDBCommand.Create: Connection should inherits from TDBConnectionCommand!");
  }
  // A loader on a command in progress does nothing; one on a refused connection neither.
  TDBCommand cmd(client.get());
  ASSERT_TRUE(cmd.DoSQL("SELECT 1"));
  EXPECT_FALSE(cmd.GetSQLResult("SELECT 2", {}));
  EXPECT_EQ(cmd.SQL(), "SELECT 1");
  TDBConnectionCommand refused(path, "", "");
  refused.Init(Side::sClient, CS::csNone, TDBType::tSQLite, {}, false, false, {}, {}, path, {}, {},
               {});
  TDBCommand orphan(&refused);
  EXPECT_FALSE(orphan.DoSQL("SELECT 1"));
  EXPECT_EQ(orphan.State(), St::sNone);
  // An unprepared command writes nothing at all and leaves the send step.
  orphan.SetWaitFor(WF::wfSend);
  auto t = std::make_unique<TMemoryTransport>();
  TMemoryTransport* raw = t.get();
  TIOHandler io(std::move(t));
  EXPECT_FALSE(TWebDBCommand::Send(&io, orphan));
  EXPECT_EQ(raw->Output(), "");
  EXPECT_EQ(orphan.WaitFor(), WF::wfNone);

  // A connection lost under a sent command ends it with the server's name.
  (void)Wire(cmd);
  cmd.ConnectionLost(ConnectionLostText("127.0.0.1", 4711));
  EXPECT_TRUE(cmd.HasError());
  EXPECT_EQ(cmd.ResultErr(), "connection to 127.0.0.1:4711 lost");
  EXPECT_EQ(cmd.WaitFor(), WF::wfPickup);
  // A connected handle is sent again on the next connection, under the same id.
  client->ConnectionLost("lost");
  EXPECT_EQ(client->WaitFor(), WF::wfSend);
  EXPECT_TRUE(client->Connected());
  EXPECT_EQ(Wire(*client).substr(0, 14 + kId.size() + 2), "DBConnection\r\n" + kId + "\r\n");

  // An answer that breaks the format ends the command with an error instead of a result.
  ASSERT_TRUE(cmd.GetSQLResult("SELECT 1", {}));
  (void)Wire(cmd);
  auto garbage =
      Read("DBCommand\r\n" + cmd.RequestId() + "\r\n3\r\n" + Count(4) + "WDBX", Side::sClient);
  ASSERT_TRUE(cmd.DoHandleReceived(*garbage));
  EXPECT_TRUE(cmd.HasError());
  EXPECT_NE(cmd.ResultErr().find("malformed answer"), std::string::npos);
}

TEST_F(DBCommands, TimeOutAndWaitsRunOnTheGuiThreadOnly) {
  TWebDBCommand::SetClock(&FakeNow);
  TDBCommand cmd(client.get());
  ASSERT_TRUE(cmd.DoSQL("SELECT 1"));
  (void)Wire(cmd);
  g_now += 20.9 / 86400;
  EXPECT_FALSE(cmd.IsCompleated());
  g_now += 0.2 / 86400;
  EXPECT_TRUE(cmd.IsCompleated());
  EXPECT_FALSE(cmd.HasResult());
  EXPECT_FALSE(cmd.HasError());

  // A connection still opening is waited for, bounded by its time-out; off the GUI thread
  // the wait raises instead of hanging.
  TDBConnectionCommand opening(path, "", "");
  TDBCommand waiting(&opening);
  std::string off_thread;
  std::thread([&] {
    try {
      (void)waiting.DoSQL("SELECT 1");
    } catch (const Exception& e) {
      off_thread = e.what();
    }
  }).join();
  EXPECT_EQ(off_thread, "TDBCommand.IsConnectionOk: a remote call must run on the GUI thread");
  int polls = 0;
  EXPECT_FALSE(WaitProcessingMessages(
      [&] {
        g_now += 5.0 / 86400;
        return ++polls > 100;
      },
      20, "test"));
  EXPECT_LT(polls, 10);
}

}  // namespace
}  // namespace webdb
