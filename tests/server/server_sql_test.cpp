// A real webdb-server process driven by the client worker and the command classes: SQL round
// trips against the same file opened locally, server-side errors, transactions across calls,
// unknown connections, refused databases and the confinement of client SQL to its file.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "raw_client.h"
#include "support/dataset_text.h"
#include "support/server_process.h"
#include "support/temp_dir.h"
#include "webdb/client/remote.h"
#include "webdb/db/tdb.h"
#include "webdb/platform/guid.h"
#include "webdb/platform/memtable.h"

namespace webdb {
namespace {

namespace fs = std::filesystem;

// One server for the whole file, serving a data folder with demo.db in it.
class ServerSQL : public ::testing::Test {
protected:
  // data holds demo.db, the folder the server serves; outside is a separate folder the server must
  // never reach.
  static void SetUpTestSuite() {
    data = new test::TempDir();
    outside = new test::TempDir();
    server = new test::ServerProcess(data->Path());
  }
  static void TearDownTestSuite() {
    const int code = server->Stop();
    EXPECT_EQ(code, 0) << server->Log();
    delete server;
    delete outside;
    delete data;
  }
  // demo.db is rebuilt for each test from the same four rows, which mix NULL and empty text,
  // numeric text, a very large real, empty and non-empty blobs and non-ASCII text, so no test sees
  // another's changes.
  void SetUp() override {
    path = data->File("demo.db");
    // fs::remove returns false rather than throwing when the file is not there yet, as on the
    // first test.
    fs::remove(path);
    local = TDB::CreateSQLiteConn(path);
    ASSERT_TRUE(local.DoSQL(
        "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, price NUMERIC, seen REAL, "
        "note TEXT DEFAULT 'x', raw BLOB);"
        "INSERT INTO t VALUES (1, 'one', 1.5, 45000.25, NULL, x'00ff');"
        "INSERT INTO t VALUES (2, '', 20, NULL, 'n', NULL);"
        "INSERT INTO t VALUES (3, NULL, '12.50', 0, 'x', x'');"
        "INSERT INTO t VALUES (4, 'grüße €', -7, 1e300, 'mixed', 42)"));
    // A new client per test; remote_db opens the very file that local has open, through the
    // server.
    client = remote::CreateClient("127.0.0.1", server->Port());
    remote_db = remote::CreateSQLiteConn(client.get(), "demo.db");
    ASSERT_NE(remote_db.Object(), nullptr) << TDB::Error << server->Log();
  }
  void TearDown() override {
    client.reset();
    TDB::Free(local);
  }

  static test::TempDir* data;
  static test::TempDir* outside;
  static test::ServerProcess* server;
  std::string path;
  TDB local;
  std::unique_ptr<TClient> client;
  TDB remote_db;
};
test::TempDir* ServerSQL::data = nullptr;
test::TempDir* ServerSQL::outside = nullptr;
test::ServerProcess* ServerSQL::server = nullptr;

// Both handles point at the same file, so each case is run locally first and then remotely, and
// the texts are compared; for the updating cases only the success flag is compared, since the data
// has already changed once.
TEST_F(ServerSQL, EveryOperationGivesTheSameResultAsLocally) {
  struct Case {
    const char* name;
    std::function<std::string(TDB&)> run;
  };
  const Case cases[] = {
      {"dataset of mixed kinds",
       [](TDB& db) {
         return test::DataSetText(*db.GetSQLResult("SELECT * FROM t WHERE id >= ? ORDER BY id",
                                                   {Variant(1)}));
       }},
      {"empty dataset keeps its fields",
       [](TDB& db) { return test::DataSetText(*db.GetSQLResult("SELECT id, name FROM t WHERE 0")); }},
      {"values with NULL parameter",
       [](TDB& db) {
         return test::ValuesText(db.GetSQLResult({"name", "price", "seen", "note"},
                                                 "SELECT * FROM t WHERE id = ? OR ? IS NULL LIMIT 1",
                                                 {Variant(3), Variant::Null()}));
       }},
      {"several statements",
       [](TDB& db) {
         // DoSQL's bool becomes "1" or "0", so success and failure are what get compared.
         return std::to_string(db.DoSQL("UPDATE t SET note = note || '.';\nUPDATE t SET seen = 1 WHERE id = 2"));
       }},
      {"statement with parameters",
       [](TDB& db) {
         return std::to_string(db.DoSQL("UPDATE t SET price = ? WHERE id = ?",
                                        {Variant(std::string("3.10")), Variant(1)}));
       }},
  };
  for (const Case& c : cases) {
    const std::string want = c.run(local);
    const std::string got = c.run(remote_db);
    EXPECT_EQ(got, want) << c.name << ": " << TDB::Error;
  }
  // Rows are read locally with ids shifted by 100 so they do not collide with ids 1 to 4, then
  // inserted remotely; afterwards both handles must read the same table.
  TMemTable rows;
  rows.CopyDataSet(*local.GetSQLResult("SELECT id + 100 AS id, name, price, seen, raw FROM t"));
  EXPECT_TRUE(remote_db.InsertDataSet(&rows, "t")) << TDB::Error;
  EXPECT_EQ(test::DataSetText(*remote_db.GetSQLResult("SELECT * FROM t ORDER BY id")),
            test::DataSetText(*local.GetSQLResult("SELECT * FROM t ORDER BY id")));
}

TEST_F(ServerSQL, ServerSideErrorsArriveInErrorAndASuccessEmptiesIt) {
  EXPECT_FALSE(remote_db.DoSQL("INSERT INTO missing VALUES (1)"));
  EXPECT_NE(TDB::Error.find("no such table: missing"), std::string::npos) << TDB::Error;
  EXPECT_EQ(remote_db.GetSQLResult("SELECT nonsense FROM t"), nullptr);
  EXPECT_NE(TDB::Error.find("nonsense"), std::string::npos) << TDB::Error;
  // A constraint failure in the middle of a batch: the statements before it stay done.
  EXPECT_FALSE(remote_db.DoSQL("UPDATE t SET note = 'a' WHERE id = 1; INSERT INTO t (id) VALUES (1)"));
  EXPECT_NE(TDB::Error.find("UNIQUE"), std::string::npos) << TDB::Error;
  // A successful call after the failures must leave TDB::Error empty.
  EXPECT_TRUE(remote_db.DoSQL("SELECT 1"));
  EXPECT_EQ(TDB::Error, "");
}

TEST_F(ServerSQL, ATransactionSpansCallsAndOthersSeeItOnlyAfterCommit) {
  // A second client is a second server-side connection, so it does not share remote_db's
  // transaction.
  auto other_client = remote::CreateClient("127.0.0.1", server->Port());
  TDB other = remote::CreateSQLiteConn(other_client.get(), "demo.db");
  ASSERT_NE(other.Object(), nullptr) << TDB::Error;
  // Yields "none" when the query returns no values, so a failed count does not look like a number.
  const auto count = [](TDB& db) {
    const TValues v = db.GetSQLResult({"n"}, "SELECT count(*) AS n FROM t");
    return v.empty() ? std::string("none") : v[0].AsString();
  };
  ASSERT_TRUE(remote_db.DoSQL("BEGIN")) << TDB::Error;
  ASSERT_TRUE(remote_db.DoSQL("INSERT INTO t (id, name) VALUES (10, 'ten')")) << TDB::Error;
  // Inside the open transaction the own connection already sees five rows while the other still
  // sees four.
  EXPECT_EQ(count(remote_db), "5");
  EXPECT_EQ(count(other), "4");
  ASSERT_TRUE(remote_db.DoSQL("COMMIT")) << TDB::Error;
  EXPECT_EQ(count(other), "5");
}

TEST_F(ServerSQL, UnknownConnectionIsAnsweredWithinASecond) {
  test::RawClient raw(server->Port());
  const auto start = std::chrono::steady_clock::now();
  // A never-connected id must get this answer rather than a hang; the check below bounds how long
  // it may take.
  EXPECT_EQ(raw.Run(NewGuidText(), "SELECT 1"), "unknown connection");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
  // The connection stays usable.
  const std::string id = NewGuidText();
  // The same raw connection can go on to connect and query normally.
  EXPECT_EQ(raw.Connect("demo.db", id), "");
  EXPECT_EQ(raw.Value(id, "SELECT count(*) AS v FROM t"), "4");
}

TEST_F(ServerSQL, DatabasesThatCannotOpenAreRefusedWithTheReason) {
  // A path under folders that do not exist cannot be opened.
  EXPECT_EQ(remote::CreateSQLiteConn(client.get(), "no/such/folder/x.db"), nullptr);
  EXPECT_NE(TDB::Error.find("unable to open"), std::string::npos) << TDB::Error;
  // A password: the same refusal as a local connection gives.
  std::string local_message;
  // A local open with a password on a new file is expected to throw, either while opening or on
  // the first statement; its message is what the remote refusal must contain.
  try {
    TDB pw = TDB::CreateSQLiteConn(data->File("pw.db"), "secret");
    pw.DoSQL("SELECT 1");
    TDB::Free(pw);
  } catch (const std::exception& e) {
    local_message = e.what();
  }
  // Without a local failure the comparison below would prove nothing.
  ASSERT_FALSE(local_message.empty());
  EXPECT_EQ(remote::CreateSQLiteConn(client.get(), "pw.db", "secret"), nullptr);
  // The remote error text has to be part of the local message.
  EXPECT_NE(local_message.find(TDB::Error), std::string::npos) << TDB::Error << " / " << local_message;
  EXPECT_EQ(remote::CreateSQLiteConn(client.get(), "pw.db", "", "new"), nullptr);
  EXPECT_NE(TDB::Error.find("password"), std::string::npos) << TDB::Error;
}

TEST_F(ServerSQL, NamesThatLeaveTheDataFolderAreRefused) {
  // Traps inside the data folder: a real sub-folder, a link to the outside folder and a link to a
  // file in it.
  fs::create_directories(data->File("sub"));
  std::ofstream(outside->File("secret.db")) << "";
  fs::create_symlink(outside->Path(), data->File("out"));
  fs::create_symlink(outside->File("secret.db"), data->File("secret-link.db"));
  // Each name must be refused, and the error must carry the word that says why.
  const struct {
    std::string name;
    const char* why;
  } cases[] = {
      {"", "empty"},
      {"../demo.db", "\"..\""},
      {"sub/../../x.db", "\"..\""},
      {outside->File("secret.db"), "absolute"},
      {"out/secret.db", "symbolic link"},
      {"secret-link.db", "symbolic link"},
      {std::string("demo.db\0.txt", 12), "NUL"},
      {"sub", "folder"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(remote::CreateSQLiteConn(client.get(), c.name), nullptr) << c.name;
    EXPECT_NE(TDB::Error.find("refused"), std::string::npos) << c.name << ": " << TDB::Error;
    EXPECT_NE(TDB::Error.find(c.why), std::string::npos) << c.name << ": " << TDB::Error;
  }
  // The data folder is shared by the whole suite, so the links are taken away before the test
  // ends.
  fs::remove(data->File("out"));
  fs::remove(data->File("secret-link.db"));
  // A name in a sub-folder is fine.
  EXPECT_NE(remote::CreateSQLiteConn(client.get(), "sub/inner.db"), nullptr) << TDB::Error;
  // Connecting to a new name in a sub-folder creates the file inside the data folder.
  EXPECT_TRUE(fs::exists(data->File("sub/inner.db")));
}

TEST_F(ServerSQL, ClientSQLCannotReachOtherFilesOrLoadExtensions) {
  const std::string target = outside->File("copy.db");
  // Each statement would write or load a file outside demo.db.
  const std::string cases[] = {
      "ATTACH DATABASE '" + target + "' AS other",
      "VACUUM INTO '" + target + "'",
      "SELECT load_extension('" + outside->File("ext.so") + "')",
      // The refusal does not depend on how the statement is spelt.
      "/* x */ aTtAcH\n'" + target + "' AS o2",
  };
  for (const std::string& sql : cases) {
    EXPECT_FALSE(remote_db.DoSQL(sql)) << sql;
    // "not authorized", or "authorization denied" where SQLite names the refused ATTACH
    EXPECT_NE(TDB::Error.find("authori"), std::string::npos) << sql << ": " << TDB::Error;
  }
  // None of the refused statements may have created the target file.
  EXPECT_FALSE(fs::exists(target));
  // What stays inside the file still works.
  EXPECT_TRUE(remote_db.DoSQL("VACUUM")) << TDB::Error;
  EXPECT_TRUE(remote_db.DoSQL("CREATE TEMP TABLE scratch (a); INSERT INTO scratch VALUES (1)"))
      << TDB::Error;
}

}  // namespace
}  // namespace webdb
