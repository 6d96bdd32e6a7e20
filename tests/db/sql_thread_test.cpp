// SQLThread: scripts with Go and command lines, statements, queries, values, the ODBC path,
// connection kinds it refuses, and background jobs (errors, nesting, results).
#include "webdb/db/sql_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "db_fixture.h"
#include "support/pg.h"
#include "webdb/platform/application.h"
#include "webdb/platform/exceptions.h"
#include "support/message_of.h"

namespace webdb {
namespace {

using testing::SQLiteTest;
using testing::Strings;
using testing::Texts;
using testing::TempDir;

using testing::MessageOf;

// A local connection of neither known kind.
class OtherConnection : public TCustomConnection {
public:
  void Open() override {}
  void Close() override {}
  bool Connected() const override { return false; }
  std::unique_ptr<TQuery> CreateQuery() override { return nullptr; }
  void StartTransaction() override {}
  void Commit() override {}
  void Rollback() override {}
  bool InTransaction() const override { return false; }
};

using SQLThreadScript = SQLiteTest;

// The file lies in a directory that does not exist, so opening it must fail; an empty script still
// returns true, the connection stays closed, and only the non-empty script raises.
TEST_F(SQLThreadScript, EmptyScriptIsTrueWithoutTouchingTheConnection) {
  TDB unreachable = TDB::CreateSQLiteConn(dir.File("no/such/dir/x.db"));
  EXPECT_TRUE(unreachable.DoSQL(""));
  EXPECT_FALSE(dynamic_cast<TCustomConnection*>(unreachable.Object())->Connected());
  EXPECT_NE(MessageOf([&] { unreachable.DoSQL("SELECT 1"); }), "(no error)");
  TDB::Free(unreachable);
}

TEST_F(SQLThreadScript, GoLinesSeparateBatchesAndCommandLinesAreDropped) {
  // Traced: "Go" after CR LF, "  go  " after a lone CR and "GO" split the text into four batches.
  // The "--<COMMAND>" line is dropped and the ordinary comment is kept. "Go;" is no separator, so
  // the fourth batch holds "Go;" and the third INSERT and fails there.
  const std::string script =
      "CREATE TABLE t (a INTEGER, b TEXT)\r\n"
      "Go\n"
      "INSERT INTO t VALUES (1, 'x')\r"
      "  go  \n"
      "  --<COMMAND> Anything: dropped\n"
      "-- an ordinary comment stays\n"
      "INSERT INTO t VALUES (2, 'y')\n"
      "GO\n"
      "\n"
      "Go;\n"  // not a separator: stays in the batch, which fails on it
      "INSERT INTO t VALUES (3, 'z')\n";
  // A result other than "(no error)" means the call threw.
  EXPECT_NE(MessageOf([&] { db.DoSQL(script); }), "(no error)");
  // The batches before the failing one ran; nothing was rolled back.
  EXPECT_EQ(Scalar("SELECT group_concat(a) FROM (SELECT a FROM t ORDER BY a)").AsString(), "1,2");

  // Lowercase "go" and "--<command>" are handled the same way; rows 4 and 5 join 1 and 2, giving
  // 4.
  EXPECT_TRUE(db.DoSQL("INSERT INTO t VALUES (4, 'w')\ngo\n--<command>\nINSERT INTO t VALUES (5, 'v')"));
  EXPECT_EQ(Scalar("SELECT count(*) FROM t").AsInt64(), 4);
}

TEST_F(SQLThreadScript, SecondBatchFailingRaisesItsErrorAfterTheFirstRan) {
  // The first batch has created t1 when the second raises, and the message still holds SQLite's
  // own text.
  const std::string msg = MessageOf([&] { db.DoSQL("CREATE TABLE t1 (a)\nGo\nINSERT INTO nowhere VALUES (1)"); });
  EXPECT_NE(msg.find("no such table: nowhere"), std::string::npos) << msg;
  EXPECT_EQ(Scalar("SELECT count(*) FROM sqlite_master WHERE name = 't1'").AsInt64(), 1);
}

// Each non-empty piece gets the prefix, and pieces are joined by the separator unless the piece
// already ends with it. "a\r\n" is followed directly by "b". With an empty separator, "-a-b" is
// the prefixes alone, and all-empty input gives "".
TEST(SQLThreadMerge, SkipsEmptyPiecesAndDoesNotDoubleTheLineBreak) {
  EXPECT_EQ(SQLThread::SQLMerge({"a", "", "b"}, "", "\r\n"), "a\r\nb");
  EXPECT_EQ(SQLThread::SQLMerge({"a\r\n", "", "b"}, "", "\r\n"), "a\r\nb");
  EXPECT_EQ(SQLThread::SQLMerge({"a", "", "b"}, "  ", "\r\n"), "  a\r\n  b");
  EXPECT_EQ(SQLThread::SQLMerge({"a", "b"}, "-", ""), "-a-b");
  EXPECT_EQ(SQLThread::SQLMerge({"", ""}, "  ", "\n"), "");
  // TDB::SQLMerge gives the same result as SQLThread::SQLMerge for the same input.
  EXPECT_EQ(TDB::SQLMerge({"a\r\n", "", "b"}, "  ", "\r\n"), "  a\r\n  b");
}

class SQLThreadData : public SQLiteTest {
protected:
  // Later tests rely on exactly two rows, with id 2 having a NULL price.
  void SetUp() override {
    SQLiteTest::SetUp();
    ASSERT_TRUE(db.DoSQL("CREATE TABLE p (id INTEGER PRIMARY KEY, name TEXT, price REAL)\nGo\n"
                         "INSERT INTO p VALUES (1, 'one', 1.5), (2, 'two', NULL)"));
  }
};

TEST_F(SQLThreadData, StatementAndQueryBindParametersByPosition) {
  EXPECT_TRUE(db.DoSQL("INSERT INTO p VALUES (?, ?, ?)", {Variant(3), Variant("three"), Variant(3.25)}));
  std::unique_ptr<TDataSet> ds = db.GetSQLResult("SELECT name, price FROM p WHERE id >= ? ORDER BY id", {Variant(2)});
  ASSERT_TRUE(ds);
  // Records are numbered from 1. FieldByName matches "NAME" to the column name, so the match
  // ignores case.
  EXPECT_EQ(ds->RecNo(), 1);
  EXPECT_EQ(ds->FieldByName("NAME").AsString(), "two");
  EXPECT_TRUE(ds->FieldByName("price").IsNull());
  ds->Next();
  EXPECT_EQ(ds->FieldByName("price").AsFloat(), 3.25);
  // Too many and too few values on the native connection are errors.
  EXPECT_NE(MessageOf([&] { db.DoSQL("DELETE FROM p WHERE id = ?", {Variant(1), Variant(2)}); }), "(no error)");
  // The failed DELETE removed nothing: rows 1, 2 and the inserted 3 remain.
  EXPECT_EQ(Scalar("SELECT count(*) FROM p").AsInt64(), 3);
}

TEST_F(SQLThreadData, NativeQueryErrorStartsWithTheSqlAndThreeBlanks) {
  const std::string sql = "SELECT * FROM missing_table";
  const std::string msg = MessageOf([&] { (void)db.GetSQLResult(sql); });
  // rfind with position 0 tests for a prefix: the message must begin with the SQL followed by
  // three blanks.
  EXPECT_EQ(msg.rfind(sql + "   ", 0), 0u) << msg;
  EXPECT_NE(msg.find("no such table"), std::string::npos);
}

TEST_F(SQLThreadData, ValuesFormNamesMissingFieldsAndEmptyResults) {
  // One value per requested name, taken from the first row. A name the result lacks gives NULL;
  // "ID" still finds id.
  EXPECT_EQ(Texts(db.GetSQLResult({"name", "nope", "ID"}, "SELECT * FROM p ORDER BY id")),
            (Strings{"one", "NULL", "1"}));
  // A query with no rows gives NULL for every requested name rather than an empty list.
  EXPECT_EQ(Texts(db.GetSQLResult({"name", "price"}, "SELECT * FROM p WHERE id = 0")),
            (Strings{"NULL", "NULL"}));
  // An empty name list returns every column of the first row, in select order.
  EXPECT_EQ(Texts(db.GetSQLResult(TStrArray{}, "SELECT id, name FROM p WHERE id = ?", {Variant(2)})),
            (Strings{"2", "two"}));
  // The background job gives the same answers, the nameless form included.
  EXPECT_EQ(Texts(db.GetSQLResult(TStrArray{}, "SELECT id, name FROM p WHERE id = ?", {Variant(2)}, true)),
            (Strings{"2", "two"}));
  // The empty braces pass no parameters so that the trailing true can ask for the background job.
  EXPECT_EQ(Texts(db.GetSQLResult({"price", "x"}, "SELECT * FROM p WHERE id = 1", {}, true)),
            (Strings{"1.5", "NULL"}));
}

TEST(SQLThreadKinds, ConnectionOfNoKnownKindIsRefusedWithTheExactText) {
  // The expected texts name the direct and the background calls alike; only DoSQL and GetSQLResult
  // differ.
  OtherConnection other;
  const TValues none;
  const std::string do_msg = "DB_U.SQLThread.DoSQL: Connection type not declared!";
  const std::string get_msg = "DB_U.SQLThread.GetSQLResult: Connection type not declared!";
  EXPECT_EQ(MessageOf([&] { SQLThread::DoSQL(&other, "SELECT 1", false); }), do_msg);
  EXPECT_EQ(MessageOf([&] { SQLThread::DoSQL(&other, "SELECT 1", {Variant(1)}, false); }), do_msg);
  EXPECT_EQ(MessageOf([&] { (void)SQLThread::GetSQLResult(&other, "SELECT 1", none, false); }), get_msg);
  EXPECT_EQ(MessageOf([&] { (void)SQLThread::GetSQLResult(&other, {"a"}, "SELECT 1", none, false); }), get_msg);
  // The same text reaches the caller of a background job.
  EXPECT_EQ(MessageOf([&] { SQLThread::DoSQL(&other, "SELECT 1", true); }), do_msg);
  EXPECT_EQ(MessageOf([&] { (void)SQLThread::GetSQLResult(&other, "SELECT 1", none, true); }), get_msg);
}

TEST_F(SQLThreadData, BackgroundJobsReturnResultsAndErrorsAsTheDirectPath) {
  EXPECT_TRUE(db.DoSQL("INSERT INTO p VALUES (?, ?, ?)", {Variant(7), Variant("seven"), Variant(7.0)}, true));
  // A script with "go" also splits into batches in a background job. After the DELETE, rows 2 and
  // 7 remain, so the count below is 2 and the last name is SEVEN.
  EXPECT_TRUE(db.DoSQL("UPDATE p SET name = 'SEVEN' WHERE id = 7\ngo\nDELETE FROM p WHERE id = 1", true));
  std::unique_ptr<TDataSet> ds = db.GetSQLResult("SELECT name FROM p ORDER BY id", {}, true);
  ASSERT_TRUE(ds);
  EXPECT_EQ(ds->RecordCount(), 2);
  ds->Last();
  EXPECT_EQ(ds->Fields(0).AsString(), "SEVEN");

  const std::string sql = "SELECT nope FROM p";
  // Both error texts must match exactly, so the background path must not wrap or reword the
  // message.
  EXPECT_EQ(MessageOf([&] { (void)db.GetSQLResult(sql, {}, true); }),
            MessageOf([&] { (void)db.GetSQLResult(sql, {}, false); }));
  EXPECT_EQ(MessageOf([&] { db.DoSQL("INSERT INTO p VALUES (7, 'dup', 0)", true); }),
            MessageOf([&] { db.DoSQL("INSERT INTO p VALUES (7, 'dup', 0)", false); }));
}

TEST_F(SQLThreadData, NestedJobStartedWhileWaitingEndsFirst) {
  std::vector<std::string> ended;
  // Post queues the lambda; it can only run once the outer wait below processes messages.
  Application::Instance().Post([&] {
    // Runs inside the outer wait; its worker waits for the outer job's worker to end.
    EXPECT_EQ(db.GetSQLResult(TStrArray{}, "SELECT count(*) FROM p", {}, true).at(0).AsInt64(), 2);
    ended.push_back("inner");
  });
  // A query that takes a while, so that the wait processes the posted message.
  const TValues outer = db.GetSQLResult(
      TStrArray{},
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 300000) SELECT count(*) FROM c",
      {}, true);
  ended.push_back("outer");
  EXPECT_EQ(outer.at(0).AsInt64(), 300000);
  // "inner" first shows that the nested job finished inside the outer wait, before the outer call
  // returned.
  EXPECT_EQ(ended, (std::vector<std::string>{"inner", "outer"}));
}

// Jobs reuse kept workers: many in a row from the GUI thread while another thread runs its
// own, each caller gets its own answers, and no wait misses its job's end.
TEST_F(SQLThreadData, ManyJobsInARowFromTwoThreadsEachGetTheirOwnAnswers) {
  TempDir other_dir;
  // A second SQLite file, so each thread has its own connection and its own expected values: 41 +
  // i here, 2 + i for the GUI thread.
  TDB other = TDB::CreateSQLiteConn(other_dir.File("other.db"));
  ASSERT_TRUE(other.DoSQL("CREATE TABLE q (v INTEGER)\nGo\nINSERT INTO q VALUES (41)", true));
  // Atomic because the second thread increments it while this thread later reads it.
  std::atomic<int> other_ok{0};
  std::thread second([&] {
    for (int i = 0; i < 200; ++i)
      if (other.GetSQLResult(TStrArray{}, "SELECT v + ? FROM q", {Variant(i)}, true).at(0).AsInt64() == 41 + i)
        ++other_ok;
  });
  int ok = 0;
  for (int i = 0; i < 200; ++i)
    if (db.GetSQLResult(TStrArray{}, "SELECT count(*) + ? FROM p", {Variant(i)}, true).at(0).AsInt64() == 2 + i)
      ++ok;
  // Joined before the counts are checked, so every one of the 200 results of the second thread has
  // been counted.
  second.join();
  EXPECT_EQ(ok, 200);
  EXPECT_EQ(other_ok.load(), 200);
  TDB::Free(other);
}

// The ODBC connection-string path through the SQLite ODBC driver.
class SQLThreadOdbc : public ::testing::Test {
protected:
  void SetUp() override {
    // conn owns the connection; db only holds its pointer, so conn must outlive every use of db.
    conn = std::make_unique<TOdbcConnection>(testing::SQLiteOdbcString(dir.File("odbc.db")));
    db = TDB(conn.get());
    ASSERT_TRUE(db.DoSQL("CREATE TABLE q (a INTEGER, b TEXT)"));
  }
  TempDir dir;
  std::unique_ptr<TOdbcConnection> conn;
  TDB db;
};

TEST_F(SQLThreadOdbc, SurplusParameterValuesAreIgnored) {
  // Three values for two markers succeed on ODBC, unlike the native connection, where a surplus
  // value is an error.
  EXPECT_TRUE(db.DoSQL("INSERT INTO q VALUES (?, ?)", {Variant(1), Variant("one"), Variant("surplus")}));
  EXPECT_EQ(Texts(db.GetSQLResult({"a", "b"}, "SELECT a, b FROM q WHERE a = ?", {Variant(1), Variant(99)})),
            (Strings{"1", "one"}));
}

TEST_F(SQLThreadOdbc, QueryErrorIsTheDriverMessageAlone) {
  const std::string sql = "SELECT * FROM missing_table";
  const std::string msg = MessageOf([&] { (void)db.GetSQLResult(sql); });
  EXPECT_NE(msg.find("no such table"), std::string::npos) << msg;
  // Unlike the native connection, the ODBC message does not start with the SQL and three blanks.
  EXPECT_NE(msg.rfind(sql + "   ", 0), 0u) << msg;
}

// The ODBC path to PostgreSQL: the driver, not the layer, says how many markers a statement has.
class SQLThreadPostgres : public ::testing::Test {
protected:
  void SetUp() override {
    std::string cs;
    WEBDB_REQUIRE_PG(cs);
    conn = std::make_unique<TOdbcConnection>(cs);
    db = TDB(conn.get());
  }
  std::unique_ptr<TOdbcConnection> conn;
  TDB db;
};

TEST_F(SQLThreadPostgres, MarkersInsideArrayBracketsKeepTheirValues) {
  const TValues two{Variant(1), Variant(2)};
  // The driver finds both markers inside the brackets, so 1 and 2 bind in order and the array text
  // reads "{1,2}".
  EXPECT_EQ(Texts(db.GetSQLResult(TStrArray{}, "SELECT ARRAY[?, ?]::text AS a", two)),
            (Strings{"{1,2}"}));
  EXPECT_EQ(Texts(db.GetSQLResult(TStrArray{}, "SELECT ARRAY[?, ?]::text AS a", two, true)),
            (Strings{"{1,2}"}));
  EXPECT_TRUE(db.DoSQL("SELECT ARRAY[?, ?]", two));
  // Surplus values are still ignored: the driver reports two markers.
  EXPECT_EQ(Texts(db.GetSQLResult(TStrArray{}, "SELECT ARRAY[?, ?]::text AS a",
                                  {Variant(3), Variant(4), Variant(5)})),
            (Strings{"{3,4}"}));
}

TEST_F(SQLThreadPostgres, StatementsRunWithoutTheCommandTimeOutAndQueriesWithIt) {
  conn->CommandTimeout = 1;  // the shortest limit there is
  // The 1.5-second sleep exceeds the 1-second limit yet succeeds, so DoSQL does not apply
  // CommandTimeout.
  EXPECT_TRUE(db.DoSQL("SELECT pg_sleep(1.5)"));
  EXPECT_NE(MessageOf([&] { (void)db.GetSQLResult("SELECT pg_sleep(1.5)"); }).find("timeout"),
            std::string::npos);
  // The query path applies the limit but leaves the configured value as it was.
  EXPECT_EQ(conn->CommandTimeout, 1);
}

}  // namespace
}  // namespace webdb
