// The facade's SQL operations on a remote connection handle, against the same operations on a
// local handle of the same file, and the bounded, clearly reported failures of the remote path.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/command_host.h"
#include "support/dataset_text.h"
#include "support/temp_dir.h"
#include "webdb/client/client.h"
#include "webdb/command/db_connection_command.h"
#include "webdb/db/tdb.h"
#include "webdb/platform/exceptions.h"
#include "webdb/platform/memtable.h"

namespace webdb {
namespace {

std::atomic<double> g_now{45000.0};
double FakeNow() {
  return g_now.load();
}

class RemoteSQL : public ::testing::Test {
protected:
  void SetUp() override {
    path = dir.File("demo.db");
    local = TDB::CreateSQLiteConn(path);
    // Mixed kinds in one column, NULLs next to defaults, exact decimals, bytes, big integers.
    ASSERT_TRUE(local.DoSQL(
        "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, price NUMERIC, seen REAL, note TEXT "
        "DEFAULT 'x', data BLOB, big INTEGER, flag BOOLEAN, mixed);"
        "INSERT INTO t VALUES (1, 'one', 1.5, 45000.25, NULL, x'00ff10', 9007199254740993, 1, 7);"
        "INSERT INTO t VALUES (2, '', 20, NULL, 'n', NULL, -1, 0, 'text');"
        "INSERT INTO t (id, name, price, seen, mixed) VALUES (3, NULL, '12.50', 0, 2.25)"));
    client = TDB::CreateClient("127.0.0.1", host.Port());
    remote_db = TDB::CreateSQLiteConn(client, path);
    ASSERT_TRUE(remote_db.Assigned()) << TDB::Error;
  }
  void TearDown() override {
    TWebDBCommand::SetClock(nullptr);
    TDB::FreeClient(client);
    TDB::Free(local);
  }
  [[nodiscard]] std::string Server() const {
    return "127.0.0.1:" + std::to_string(host.Port());
  }

  test::TempDir dir;
  std::string path;
  TDB local;
  test::CommandHost host;
  TDB client;
  TDB remote_db;
};

// One table of cases; each runs on both handles and must give the same text. (Failures
// differ by design: a local one raises, a remote one comes back in TDB::Error.)
TEST_F(RemoteSQL, EveryOperationGivesTheSameResultBothWays) {
  struct Case {
    const char* name;
    std::function<std::string(TDB&)> run;
  };
  const std::string select = "SELECT * FROM t WHERE id >= ? ORDER BY id";
  const Case cases[] = {
      {"dataset",
       [&](TDB& db) { return test::DataSetText(*db.GetSQLResult(select, {Variant(1)})); }},
      {"dataset, thread",
       [&](TDB& db) { return test::DataSetText(*db.GetSQLResult(select, {Variant(2)}, true)); }},
      {"parameters of every kind",
       [&](TDB& db) {
         return test::DataSetText(*db.GetSQLResult(
             "SELECT ? AS i, ? AS r, ? AS s, ? AS n, ? AS e, ? AS big",
             {Variant(42), Variant(1.25), Variant("zwölf"), Variant::Null(), Variant(""),
              Variant(int64_t{9007199254740993})}));
       }},
      {"empty dataset",
       [&](TDB& db) {
         return test::DataSetText(*db.GetSQLResult("SELECT id, name FROM t WHERE 1=2"));
       }},
      {"values",
       [&](TDB& db) {
         return test::ValuesText(db.GetSQLResult({"name", "price", "seen", "note", "nothing"},
                                                 "SELECT * FROM t WHERE id = ?", {Variant(3)}));
       }},
      {"values of every field",
       [&](TDB& db) {
         return test::ValuesText(db.GetSQLResult(TStrArray{}, "SELECT * FROM t WHERE id = 1"));
       }},
      {"no row",
       [&](TDB& db) {
         return test::ValuesText(db.GetSQLResult({"name"}, "SELECT * FROM t WHERE 1=2"));
       }},
      {"script",
       [&](TDB& db) {
         return std::to_string(db.DoSQL("UPDATE t SET note = note || '.'\nGo\nSELECT 1"));
       }},
      {"statement",
       [&](TDB& db) {
         return std::to_string(
             db.DoSQL("UPDATE t SET seen = ? WHERE id = ?", {Variant::Null(), Variant(1)}));
       }},
      {"script, thread",
       [&](TDB& db) { return std::to_string(db.DoSQL("UPDATE t SET big = big + 1", true)); }},
      {"empty script", [&](TDB& db) { return std::to_string(db.DoSQL("")); }},
      {"insert nothing",
       [&](TDB& db) {
         TMemTable none;
         none.FieldDefs().Add("id", TFieldType::ftInteger);
         none.Open();
         return std::to_string(db.InsertDataSet(&none, "t")) +
                std::to_string(db.InsertDataSet(nullptr, "t"));
       }},
  };
  for (const Case& c : cases) {
    // Each case runs locally, then remotely on the state the local run left, so the
    // writing cases compare the state they leave too.
    const std::string want = c.run(local);
    const std::string got = c.run(remote_db);
    EXPECT_EQ(got, want) << c.name << ": " << TDB::Error;
  }
  EXPECT_EQ(test::DataSetText(*remote_db.GetSQLResult("SELECT * FROM t ORDER BY id")),
            test::DataSetText(*local.GetSQLResult("SELECT * FROM t ORDER BY id")));

  // Rows of every kind copied in by each path give the same table.
  TMemTable rows;
  rows.CopyDataSet(*local.GetSQLResult("SELECT id + 10 AS id, name, price, seen, data, big, "
                                       "flag, mixed, 'y' AS missing FROM t"));
  EXPECT_TRUE(remote_db.InsertDataSet(&rows, "t", true)) << TDB::Error;
  const std::string copied = "SELECT * FROM t WHERE id > 10 ORDER BY id";
  const std::string by_remote = test::DataSetText(*local.GetSQLResult(copied));
  EXPECT_TRUE(local.DoSQL("DELETE FROM t WHERE id > 10"));
  rows.First();
  EXPECT_TRUE(local.InsertDataSet(&rows, "t", true));
  EXPECT_EQ(by_remote, test::DataSetText(*local.GetSQLResult(copied)));
}

TEST_F(RemoteSQL, ErrorHoldsTheServersTextUntilTheNextRemoteCall) {
  EXPECT_FALSE(remote_db.DoSQL("INSERT INTO missing VALUES (1)"));
  EXPECT_NE(TDB::Error.find("no such table: missing"), std::string::npos) << TDB::Error;
  EXPECT_EQ(remote_db.GetSQLResult("SELECT * FROM missing"), nullptr);
  EXPECT_NE(TDB::Error.find("missing"), std::string::npos);
  EXPECT_TRUE(remote_db.DoSQL("SELECT 1"));
  EXPECT_EQ(TDB::Error, "");
  // A missing table for InsertDataSet: false with the server's text.
  TMemTable rows;
  rows.FieldDefs().Add("id", TFieldType::ftInteger);
  rows.Open();
  rows.Append();
  rows.Fields(0).SetAsInteger(5);
  rows.Post();
  EXPECT_FALSE(remote_db.InsertDataSet(&rows, "missing"));
  EXPECT_NE(TDB::Error.find("missing"), std::string::npos);
  EXPECT_TRUE(remote_db.GetSQLResult({"name"}, "SELECT name FROM t WHERE id = 9").size() == 1);
  EXPECT_EQ(TDB::Error, "");
  // The dataset outlives the client that fetched it.
  std::unique_ptr<TDataSet> kept = remote_db.GetSQLResult("SELECT name FROM t ORDER BY id");
  EXPECT_TRUE(TDB::FreeClient(remote_db));
  client = TDB();
  ASSERT_NE(kept, nullptr);
  EXPECT_TRUE(kept->Active());
  EXPECT_EQ(kept->Fields(0).AsString(), "one");
}

TEST_F(RemoteSQL, FactoriesFailClearlyAndBounded) {
  EXPECT_FALSE(TDB::CreateSQLiteConn(TDB(), path).Assigned());
  EXPECT_FALSE(TDB::CreateSQLiteConn(local, path).Assigned());
  // Refused by the server: its message, at once.
  EXPECT_FALSE(TDB::CreateSQLiteConn(client, dir.File("locked.db"), "secret").Assigned());
  EXPECT_NE(TDB::Error.find("password"), std::string::npos) << TDB::Error;
  // Never confirmed: the connection command's time-out ends the wait (on the injected clock).
  TWebDBCommand::SetClock(&FakeNow);
  host.SetPaused(true);
  std::thread clock([] {
    for (int i = 0; i < 200; ++i) {
      g_now.store(g_now.load() + 1.0 / 86400);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  EXPECT_FALSE(TDB::CreateSQLiteConn(client, path).Assigned());
  clock.join();
  EXPECT_EQ(TDB::Error, "connection to " + path + " on " + Server() + " was not confirmed");
  host.SetPaused(false);
}

TEST_F(RemoteSQL, ANotOpenConnectionIsNeverQueuedAndOtherThreadsAreRefused) {
  auto refused = std::make_unique<TDBConnectionCommand>(path, "", "");
  refused->Init(TWebDBCommand::TSide::sClient, TDBConnectionCommand::TDBConnectionState::csNone,
                TDBType::tSQLite, {}, false, false, {}, {}, path, {}, {}, {});
  auto* worker = dynamic_cast<TClient*>(client.Object());
  worker->AddCommand(refused.get(), TWebDBCommand::TWaitFor::wfNone);
  TDB handle(refused.get());
  EXPECT_FALSE(handle.DoSQL("SELECT 1"));
  EXPECT_EQ(TDB::Error, "connection to " + path + " on " + Server() + " is not open");
  EXPECT_EQ(worker->CmdQueue().Count(), 2);  // the two handles, no SQL command
  worker->RemoveCommand(refused.get());

  std::string message;
  std::thread([&] {
    try {
      (void)remote_db.DoSQL("SELECT 1");
    } catch (const Exception& e) {
      message = e.what();
    }
  }).join();
  EXPECT_EQ(message, "TDB: a remote call must run on the GUI thread");
}

}  // namespace
}  // namespace webdb
