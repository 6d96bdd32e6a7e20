// RunSQL over every back-end here (SQLite, SQLite through ODBC, PostgreSQL through ODBC):
// every statement runs in order, every result set is handed over in order, a failing
// statement is named, SQL holding a NUL byte is refused.
#include <unistd.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "db_fixture.h"
#include "support/pg.h"
#include "webdb/db/sql_thread.h"
#include "webdb/platform/exceptions.h"

namespace webdb {
namespace {

using testing::Strings;
using testing::Texts;

// One result set as "name,name:v,v;v,v" (NULL for a null value).
std::string Render(TDataSet& ds) {
  std::string out;
  for (int i = 0; i < ds.FieldCount(); ++i)
    out += (i ? "," : "") + ds.Fields(i).FieldName();
  out += ":";
  for (ds.First(); !ds.Eof(); ds.Next()) {
    if (ds.RecNo() > 1)
      out += ";";
    for (int i = 0; i < ds.FieldCount(); ++i)
      out +=
          (i ? "," : "") + (ds.Fields(i).IsNull() ? std::string("NULL") : ds.Fields(i).AsString());
  }
  return out;
}

class RunSQLTest : public ::testing::TestWithParam<std::string> {
protected:
  void SetUp() override {
    const std::string& backend = GetParam();
    if (backend == "sqlite") {
      db = TDB::CreateSQLiteConn(dir.File("run.db"));
      native = true;
    } else if (backend == "sqlite-odbc") {
      odbc = std::make_unique<TOdbcConnection>(testing::SQLiteOdbcString(dir.File("run-odbc.db")));
      db = TDB(odbc.get());
      several = false;  // the driver refuses several statements in one text
    } else {
      std::string cs;
      WEBDB_REQUIRE_PG(cs);
      odbc = std::make_unique<TOdbcConnection>(cs);
      db = TDB(odbc.get());
    }
    ASSERT_TRUE(db.DoSQL("DROP TABLE IF EXISTS " + t + "\nGo\nCREATE TABLE " + t + " (a INTEGER)"));
  }
  void TearDown() override {
    if (db)
      db.DoSQL("DROP TABLE IF EXISTS " + t);
    if (native)
      TDB::Free(db);
  }
  Strings Run(const std::string& sql, const TValues& params = {}, bool with_thread = false) {
    Strings results;
    const int n = db.RunSQL(
        sql, params, [&](TDataSet& ds) { results.push_back(Render(ds)); }, with_thread);
    EXPECT_EQ(n, static_cast<int>(results.size()));
    return results;
  }
  std::string Rows() {
    return Texts(db.GetSQLResult(TStrArray{}, "SELECT count(*) FROM " + t)).at(0);
  }

  testing::TempDir dir;
  TDB db;
  std::unique_ptr<TOdbcConnection> odbc;
  bool native = false;
  bool several = true;
  const std::string t = "webdb_run_" + std::to_string(::getpid());
};

TEST_P(RunSQLTest, EveryStatementRunsAndEveryResultSetIsHandedOverInOrder) {
  if (!several)
    GTEST_SKIP() << "the driver takes one statement per text";
  for (const bool with_thread : {false, true}) {
    SCOPED_TRACE(with_thread);
    ASSERT_TRUE(db.DoSQL("DELETE FROM " + t));
    EXPECT_EQ(Run("SELECT 1 AS x; INSERT INTO " + t + " VALUES (3); SELECT 2 AS y, NULL AS z", {},
                  with_thread),
              (Strings{"x:1", "y,z:2,NULL"}));
    EXPECT_EQ(Run("SELECT 1 AS x; INSERT INTO " + t + " VALUES (4)", {}, with_thread),
              (Strings{"x:1"}));
    EXPECT_EQ(Rows(), "2");
    // Parameters bind by position across the statements.
    EXPECT_EQ(
        Run("INSERT INTO " + t + " VALUES (?); SELECT a FROM " + t + " WHERE a > ? ORDER BY a",
            {Variant(10), Variant(3)}, with_thread),
        (Strings{"a:4;10"}));
  }
}

TEST_P(RunSQLTest, StatementsThatChangeDataWithAndWithoutRows) {
  // A change that returns rows hands them over (this ODBC driver reports no columns for it).
  if (GetParam() != "sqlite-odbc") {
    EXPECT_EQ(Run("INSERT INTO " + t + " VALUES (5) RETURNING a"), (Strings{"a:5"}));
  }
  EXPECT_EQ(Run("WITH x(v) AS (SELECT 6) INSERT INTO " + t + " SELECT v FROM x"), Strings{});
  EXPECT_EQ(Run("WITH d AS (SELECT 6 AS v) DELETE FROM " + t + " WHERE a IN (SELECT v FROM d)"),
            Strings{});
  EXPECT_EQ(Rows(), GetParam() != "sqlite-odbc" ? "1" : "0");
  EXPECT_EQ(Run("SELECT a FROM " + t + " WHERE a < 0"),
            (Strings{"a:"}));  // an empty result set still counts
}

TEST_P(RunSQLTest, AFailingStatementIsNamedAndTheOnesBeforeItStay) {
  if (!several)
    GTEST_SKIP() << "the driver takes one statement per text";
  const std::string sql = "INSERT INTO " + t +
                          " VALUES (7);\n\n  SELECT * FROM no_such_table;\nINSERT INTO " + t +
                          " VALUES (8)";
  for (const bool with_thread : {false, true}) {
    ASSERT_TRUE(db.DoSQL("DELETE FROM " + t));
    try {
      Run(sql, {}, with_thread);
      ADD_FAILURE() << "no error";
    } catch (const EStatementError& e) {
      EXPECT_NE(std::string(e.what()).find("no_such_table"), std::string::npos) << e.what();
      if (native) {
        EXPECT_EQ(e.StatementLine(), 3);
        EXPECT_EQ(e.StatementOffset(), sql.find("SELECT"));
        EXPECT_EQ(Rows(), "1");  // the statement before stays, the one after never ran
      } else {
        // PostgreSQL runs a batch as one implicit transaction and names no statement.
        EXPECT_EQ(e.StatementLine(), 0);
        EXPECT_EQ(Rows(), "0");
      }
    }
  }
}

TEST_P(RunSQLTest, SqlHoldingANulByteIsRefusedBeforeAnythingRuns) {
  const std::string sql =
      std::string("DELETE FROM ") + t + " WHERE a = 1\n" + '\0' + "; DROP TABLE " + t;
  ASSERT_TRUE(db.DoSQL("INSERT INTO " + t + " VALUES (1)"));
  for (const bool with_thread : {false, true}) {
    try {
      Run(sql, {}, with_thread);
      ADD_FAILURE() << "no error";
    } catch (const EStatementError& e) {
      EXPECT_NE(std::string(e.what()).find("NUL"), std::string::npos) << e.what();
      EXPECT_EQ(e.StatementLine(), 2);
    }
    EXPECT_EQ(Rows(), "1");
  }
}

TEST_P(RunSQLTest, TheHandlerRunsOnTheCallingThreadAndItsErrorStopsTheRun) {
  const auto caller = std::this_thread::get_id();
  for (const bool with_thread : {false, true}) {
    std::thread::id seen;
    db.RunSQL(
        "SELECT 1 AS x", {}, [&](TDataSet&) { seen = std::this_thread::get_id(); }, with_thread);
    EXPECT_EQ(seen, caller);
    // The handler's own error reaches the caller as it was raised.
    EXPECT_THROW(
        db.RunSQL(
            "SELECT 1 AS x", {}, [](TDataSet&) { throw std::logic_error("stop"); }, with_thread),
        std::logic_error);
  }
  if (!several)
    return;
  EXPECT_THROW(db.RunSQL(
                   "SELECT 1 AS x; INSERT INTO " + t + " VALUES (1)", {},
                   [](TDataSet&) { throw std::logic_error("stop"); }, true),
               std::logic_error);
  // SQLite runs statement by statement, so the INSERT never ran; PostgreSQL ran the whole
  // batch before it handed over the first result.
  EXPECT_EQ(Rows(), native ? "0" : "1");
  // A handler that closes its result set cannot have the statements after it run: an error.
  EXPECT_THROW(db.RunSQL("SELECT 1 AS x; INSERT INTO " + t + " VALUES (1)", {},
                         [](TDataSet& ds) { ds.Close(); }),
               Exception);
}

TEST_P(RunSQLTest, SeveralStatementsThroughTheSqliteDriverAreRefusedClearly) {
  if (several)
    GTEST_SKIP() << "the back-end runs several statements";
  try {
    Run("INSERT INTO " + t + " VALUES (1); SELECT 2");
    ADD_FAILURE() << "no error";
  } catch (const EStatementError& e) {
    EXPECT_NE(std::string(e.what()).find("only one SQL statement"), std::string::npos) << e.what();
  }
  EXPECT_EQ(Rows(), "0");
}

INSTANTIATE_TEST_SUITE_P(Backends, RunSQLTest,
                         ::testing::Values("sqlite", "sqlite-odbc", "postgres"),
                         [](const auto& info) {
                           std::string n = info.param;
                           for (char& c : n)
                             if (c == '-')
                               c = '_';
                           return n;
                         });

}  // namespace
}  // namespace webdb
