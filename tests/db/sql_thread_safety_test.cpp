// Lifetimes and threads around local connections: datasets that outlive their connection or
// its Close, message handlers that raise while the GUI thread waits for a background job, and
// direct queries on a connection that a background job is using.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "db_fixture.h"
#include "webdb/db/sql_thread.h"
#include "webdb/platform/application.h"
#include "webdb/platform/exceptions.h"
#include "support/message_of.h"

namespace webdb {
namespace {

using testing::SQLiteOdbcString;
using testing::SQLiteTest;
using testing::TempDir;

Application& App() {
  return Application::Instance();
}

using testing::MessageOf;

// ---- Datasets that outlive their connection ----

struct BackEnd {
  const char* name;
  // A connection owned by the application object, on a new file in `dir`.
  TDB (*make)(TempDir& dir);
};

void PrintTo(const BackEnd& b, std::ostream* os) {
  *os << b.name;
}

const BackEnd kBackEnds[] = {
    {"SQLiteNative", [](TempDir& dir) { return TDB::CreateSQLiteConn(dir.File("life.db")); }},
    {"SQLiteOdbc",
     [](TempDir& dir) {
       return TDB(
           App().Own(std::make_unique<TOdbcConnection>(SQLiteOdbcString(dir.File("life.db")))));
     }},
};

class DataSetLifetime : public ::testing::TestWithParam<BackEnd> {
protected:
  void SetUp() override {
    h = GetParam().make(dir);
    ASSERT_TRUE(
        h.DoSQL("CREATE TABLE t (a INTEGER, b TEXT)\nGo\n"
                "INSERT INTO t VALUES (1, 'one'), (2, NULL), (3, 'three')"));
  }
  void TearDown() override { TDB::Free(h); }  // false when the test freed it already

  // The rows of ds from the first, as "a:b" texts ("NULL" for null).
  static std::vector<std::string> Rows(TDataSet& ds) {
    std::vector<std::string> out;
    for (ds.First(); !ds.Eof(); ds.Next()) {
      const TField& b = ds.Fields(1);
      out.push_back(ds.Fields(0).AsString() + ":" + (b.IsNull() ? "NULL" : b.AsString()));
    }
    return out;
  }

  TempDir dir;
  TDB h;
};

const std::vector<std::string> kRows = {"1:one", "2:NULL", "3:three"};

TEST_P(DataSetLifetime, FreeingTheConnectionDetachesItsDataSetsWhoseRowsStayReadable) {
  std::unique_ptr<TDataSet> ds = h.GetSQLResult("SELECT a, b FROM t ORDER BY a");
  ASSERT_TRUE(ds);
  // One more query that already holds a prepared INSERT for a posted row.
  std::unique_ptr<TDataSet> posted = h.GetSQLResult("SELECT a, b FROM t WHERE a < 0");
  ASSERT_TRUE(posted);
  posted->Append();
  posted->Fields(0).SetValue(Variant(4));
  posted->Post();
  // And one made but never opened.
  std::unique_ptr<TQuery> unopened = dynamic_cast<TCustomConnection*>(h.Object())->CreateQuery();
  unopened->SetSQL("SELECT a FROM t");

  ASSERT_TRUE(TDB::Free(h));

  auto* q = dynamic_cast<TQuery*>(ds.get());
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->Connection(), nullptr);
  EXPECT_EQ(Rows(*ds), kRows);
  EXPECT_EQ(ds->RecordCount(), 3);
  EXPECT_FALSE(q->NextRecordset());
  // Whatever needs the database says why instead of reaching freed memory.
  posted->Append();
  posted->Fields(0).SetValue(Variant(5));
  EXPECT_NE(MessageOf([&] { posted->Post(); }).find("connection was freed"), std::string::npos);
  posted->Cancel();
  EXPECT_NE(MessageOf([&] { unopened->Open(); }).find("connection was freed"), std::string::npos);
  EXPECT_NE(MessageOf([&] { (void)unopened->ExecSQL(); }).find("connection was freed"),
            std::string::npos);
  ds->Close();
  EXPECT_NE(MessageOf([&] { ds->Open(); }).find("connection was freed"), std::string::npos);
  ds.reset();
  posted.reset();
  unopened.reset();

  // The rows the posted query inserted reached the file before the free.
  TDB again = GetParam().make(dir);
  EXPECT_EQ(again.GetSQLResult(TStrArray{}, "SELECT count(*) FROM t").at(0).AsInt64(), 4);
  TDB::Free(again);
}

TEST_P(DataSetLifetime, CloseKeepsOpenDataSetsReadableAndTheConnectionReusable) {
  std::unique_ptr<TDataSet> ds = h.GetSQLResult("SELECT a, b FROM t ORDER BY a");
  ASSERT_TRUE(ds);
  auto& conn = *dynamic_cast<TCustomConnection*>(h.Object());
  conn.Close();
  EXPECT_FALSE(conn.Connected());
  EXPECT_EQ(Rows(*ds), kRows);
  EXPECT_FALSE(dynamic_cast<TQuery*>(ds.get())->NextRecordset());
  EXPECT_EQ(dynamic_cast<TQuery*>(ds.get())->Connection(), &conn);

  // A one-table query still inserts a posted row: it opens the connection again.
  ds->Append();
  ds->Fields(0).SetValue(Variant(9));
  ds->Post();
  EXPECT_TRUE(conn.Connected());
  EXPECT_EQ(h.GetSQLResult(TStrArray{}, "SELECT count(*) FROM t WHERE a = 9").at(0).AsInt64(), 1);

  conn.Close();  // releases the query's prepared INSERT
  ds.reset();
  EXPECT_EQ(h.GetSQLResult(TStrArray{}, "SELECT count(*) FROM t").at(0).AsInt64(), 4);
}

INSTANTIATE_TEST_SUITE_P(BackEnds, DataSetLifetime, ::testing::ValuesIn(kBackEnds),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Message handlers that raise while the GUI thread waits for a job ----

// Keeps every handler exception that reaches the application, as its message.
class HandlerErrors {
public:
  HandlerErrors() {
    App().SetExceptionHandler([this](std::exception_ptr e) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& x) {
        messages.push_back(x.what());
      }
    });
  }
  ~HandlerErrors() { App().SetExceptionHandler({}); }
  std::vector<std::string> messages;
};

class SQLThreadHandlers : public SQLiteTest {
protected:
  void SetUp() override {
    SQLiteTest::SetUp();
    ASSERT_TRUE(db.DoSQL("CREATE TABLE p (id INTEGER PRIMARY KEY, name TEXT)"));
    // A second connection on the file holds it locked, so the background job cannot end
    // before the handler that releases it has run inside the wait.
    blocker = TDB::CreateSQLiteConn(dir.File("test.db"));
    ASSERT_TRUE(blocker.DoSQL("BEGIN EXCLUSIVE"));
  }
  void TearDown() override {
    TDB::Free(blocker);
    SQLiteTest::TearDown();
  }
  void Release() { blocker.DoSQL("COMMIT"); }

  TDB blocker;
};

struct HandlerCase {
  const char* name;
  int throwing;    // handlers that raise; the last one also releases the job
  bool job_fails;  // the job's own statement fails
};

void PrintTo(const HandlerCase& c, std::ostream* os) {
  *os << c.name;
}

class SQLThreadHandlerCases : public SQLThreadHandlers,
                              public ::testing::WithParamInterface<HandlerCase> {};

TEST_P(SQLThreadHandlerCases, TheCallerGetsTheJobsOwnResultAndEachHandlerErrorIsReportedOnce) {
  const HandlerCase c = GetParam();
  HandlerErrors reported;
  std::vector<std::string> expected;
  for (int i = 1; i <= c.throwing; ++i) {
    const std::string message = "handler " + std::to_string(i);
    expected.push_back(message);
    const bool last = i == c.throwing;
    App().Post([this, message, last] {
      if (last)
        Release();
      throw std::runtime_error(message);
    });
  }
  // The failing job fails only once it has the file: on its second row.
  const std::string sql =
      c.job_fails ? "INSERT INTO p VALUES (1, 'a'), (1, 'b')" : "INSERT INTO p VALUES (1, 'a')";
  const std::string outcome = MessageOf([&] { EXPECT_TRUE(db.DoSQL(sql, true)); });
  if (c.job_fails) {
    EXPECT_NE(outcome.find("UNIQUE constraint failed"), std::string::npos) << outcome;
  } else {
    EXPECT_EQ(outcome, "(no error)");
  }
  EXPECT_EQ(reported.messages, expected);
  EXPECT_EQ(db.GetSQLResult(TStrArray{}, "SELECT count(*) FROM p").at(0).AsInt64(),
            c.job_fails ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, SQLThreadHandlerCases,
                         ::testing::Values(HandlerCase{"OneRaises", 1, false},
                                           HandlerCase{"TwoRaise", 2, false},
                                           HandlerCase{"TwoRaiseAndTheJobFails", 2, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SQLThreadHandlers, WithoutAnApplicationHandlerTheLoopOutsideTheWaitRaisesEachErrorOnce) {
  App().Post([] { throw std::runtime_error("first"); });
  App().Post([this] {
    Release();
    throw std::runtime_error("second");
  });
  std::unique_ptr<TDataSet> ds;
  EXPECT_EQ(MessageOf([&] { ds = db.GetSQLResult("SELECT count(*) FROM p", {}, true); }),
            "(no error)");
  ASSERT_TRUE(ds);
  EXPECT_EQ(ds->Fields(0).AsInteger(), 0);
  EXPECT_EQ(MessageOf([] { App().ProcessMessages(); }), "first");
  EXPECT_EQ(MessageOf([] { App().ProcessMessages(); }), "second");
  EXPECT_EQ(MessageOf([] { App().ProcessMessages(); }), "(no error)");
}

// ---- A background job and direct queries on one connection ----

using SQLThreadSharedConnection = SQLiteTest;

TEST_F(SQLThreadSharedConnection,
       DirectQueriesFromHandlersWhileABackgroundJobUsesTheSameConnection) {
  // Many small transactions from both threads: no syncing to disk, for speed.
  ASSERT_TRUE(db.DoSQL("PRAGMA synchronous=OFF\nGo\nCREATE TABLE log (who TEXT, n INTEGER)"));
  constexpr int kBatches = 200;
  std::string script;
  for (int i = 0; i < kBatches; ++i)
    script += "INSERT INTO log VALUES ('job', " + std::to_string(i) + ")\nGo\n";

  // Each handler runs direct statements and queries on the same handle, then posts itself
  // again, so the GUI thread keeps using the connection while the worker does.
  std::atomic<bool> job_done{false};
  int direct = 0;
  std::vector<std::unique_ptr<TDataSet>> kept;  // datasets open while the job goes on
  std::function<void()> handler = [&] {
    if (job_done.load())
      return;
    EXPECT_TRUE(db.DoSQL("INSERT INTO log VALUES (?, ?)", {Variant("gui"), Variant(direct)}));
    std::unique_ptr<TDataSet> ds = db.GetSQLResult("SELECT count(*) FROM log WHERE who = 'gui'");
    EXPECT_EQ(ds->Fields(0).AsInteger(), direct + 1);
    if (direct % 10 == 0)
      kept.push_back(std::move(ds));
    ++direct;
    App().Post(handler);
  };
  App().Post(handler);
  EXPECT_TRUE(db.DoSQL(script, true));
  job_done.store(true);
  App().ProcessMessages();  // the last re-post returns at once

  EXPECT_GT(direct, 0);
  EXPECT_EQ(
      db.GetSQLResult(TStrArray{}, "SELECT count(*) FROM log WHERE who = 'job'").at(0).AsInt64(),
      kBatches);
  EXPECT_EQ(
      db.GetSQLResult(TStrArray{}, "SELECT count(*) FROM log WHERE who = 'gui'").at(0).AsInt64(),
      direct);
  kept.clear();
}

}  // namespace
}  // namespace webdb
