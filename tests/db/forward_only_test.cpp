// Forward-only results over every back-end (SQLite native, SQLite through ODBC, PostgreSQL
// through ODBC, with and without the driver's cursor): rows read once, in order, across
// many blocks; going back and editing refused; a row that fails to read raises from Next;
// and values that do not fit the bound buffers of a block fetch read back whole.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "db_fixture.h"
#include "support/pg.h"
#include "support/program.h"
#include "webdb/db/sql_thread.h"
#include "webdb/platform/exceptions.h"

namespace webdb {
namespace {

enum class Backend { SQLiteNative, SQLiteOdbc, PostgresOdbc, PostgresCursor };

std::string NameOf(const ::testing::TestParamInfo<Backend>& info) {
  static const char* const kNames[] = {"SQLiteNative", "SQLiteOdbc", "PostgresOdbc", "PostgresCursor"};
  return kNames[static_cast<int>(info.param)];
}

// More rows than any back-end reads in one block.
constexpr int kRows = 5000;

class ForwardOnly : public ::testing::TestWithParam<Backend> {
protected:
  void SetUp() override {
    switch (GetParam()) {
      case Backend::SQLiteNative: db = TDB::CreateSQLiteConn(dir.File("rows.db")); return;
      case Backend::SQLiteOdbc:
        odbc = std::make_unique<TOdbcConnection>(testing::SQLiteOdbcString(dir.File("rows.db")));
        break;
      case Backend::PostgresOdbc:
      case Backend::PostgresCursor: {
        std::string cs;
        WEBDB_REQUIRE_PG(cs);
        // A small fetch size: the cursor reads several times per result.
        if (GetParam() == Backend::PostgresCursor) cs += ";UseDeclareFetch=1;Fetch=700";
        odbc = std::make_unique<TOdbcConnection>(cs);
        break;
      }
    }
    db = TDB(odbc.get());
  }
  void TearDown() override {
    if (!odbc) TDB::Free(db);
  }
  [[nodiscard]] bool Postgres() const { return GetParam() >= Backend::PostgresOdbc; }
  [[nodiscard]] bool ReadsWholeResultWhenRun() const {
    return GetParam() == Backend::SQLiteOdbc || GetParam() == Backend::PostgresOdbc;
  }
  TCustomConnection& Conn() { return *dynamic_cast<TCustomConnection*>(db.Object()); }

  // 1..n as rows of (n, its text): a recursive query on SQLite, a series on PostgreSQL.
  [[nodiscard]] std::string Numbers(int n, const std::string& value = "x") const {
    if (Postgres())
      return "SELECT x, 'row ' || x AS t, " + value + " AS v FROM generate_series(1, " + std::to_string(n) + ") AS x";
    return "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " + std::to_string(n) +
           ") SELECT x, 'row ' || x AS t, " + value + " AS v FROM c";
  }

  std::unique_ptr<TQuery> OpenForwardOnly(const std::string& sql) {
    std::unique_ptr<TQuery> q = Conn().CreateQuery();
    q->SetSQL(sql);
    q->SetForwardOnly(true);
    q->Open();
    return q;
  }

  testing::TempDir dir;
  std::unique_ptr<TOdbcConnection> odbc;
  TDB db;
};

TEST_P(ForwardOnly, ReadsEveryRowOnceInOrderAcrossBlocks) {
  std::unique_ptr<TQuery> q = OpenForwardOnly(Numbers(kRows));
  ASSERT_TRUE(q->ForwardOnly());
  int expected = 1;
  for (q->First(); !q->Eof(); q->Next(), ++expected) {
    ASSERT_EQ(q->RecNo(), expected);
    ASSERT_EQ(q->FieldByName("x").AsLargeInt(), expected);
    ASSERT_EQ(q->FieldByName("t").AsString(), "row " + std::to_string(expected));
  }
  EXPECT_EQ(expected, kRows + 1);
  EXPECT_EQ(q->RecordCount(), kRows);
  q->Next();  // past the end stays there
  EXPECT_TRUE(q->Eof());
}

TEST_P(ForwardOnly, GoingBackOrEditingIsRefusedClearly) {
  std::unique_ptr<TQuery> q = OpenForwardOnly(Numbers(kRows));
  q->First();  // still on the first row: allowed
  q->Prior();  // nothing before the first row: allowed, no move
  EXPECT_TRUE(q->Bof());
  q->Next();
  q->Next();
  const std::string refused = "on a forward-only dataset: its rows are read once, in order, and not kept";
  const std::vector<std::pair<const char*, std::function<void()>>> moves = {
      {"Cannot perform First after Next ", [&] { q->First(); }},
      {"Cannot perform Prior ", [&] { q->Prior(); }},
      {"Cannot perform Last ", [&] { q->Last(); }},
      {"Cannot perform SetRecNo backwards ", [&] { q->SetRecNo(1); }},
      {"Cannot perform Edit ", [&] { q->Edit(); }},
      {"Cannot perform Append ", [&] { q->Append(); }},
      {"Cannot perform Delete ", [&] { q->Delete(); }},
  };
  for (const auto& [message, move] : moves) {
    SCOPED_TRACE(message);
    try {
      move();
      ADD_FAILURE() << "no error";
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(std::string(e.what()), message + refused);
    }
  }
  EXPECT_EQ(q->FieldByName("x").AsLargeInt(), 3);  // the cursor did not move
  q->SetRecNo(2500);                               // forward is fine
  EXPECT_EQ(q->FieldByName("x").AsLargeInt(), 2500);
  EXPECT_THROW(q->SetForwardOnly(false), EDatabaseError) << "only a closed query changes mode";
  q->Close();
  q->Open();  // closed and opened again: read from the start
  EXPECT_EQ(q->FieldByName("x").AsLargeInt(), 1);
}

TEST_P(ForwardOnly, ARowThatFailsToReadRaisesFromNext) {
  // The first rows read; a later one fails (an integer overflow, a division by zero). The
  // SQLite driver, and the PostgreSQL driver without a cursor, read the whole result when it
  // runs, so the error comes from the run; elsewhere it comes from Next, at the failing row.
  const std::string failing = Postgres() ? "CASE WHEN x < 3000 THEN x ELSE 1 / (x - x) END"
                                         : "CASE WHEN x < 3000 THEN x ELSE abs(-9223372036854775807 - 1) END";
  int reached = 0;
  std::string error;
  try {
    std::unique_ptr<TQuery> q = OpenForwardOnly(Numbers(kRows, failing));
    for (q->First(); !q->Eof(); q->Next()) reached = static_cast<int>(q->FieldByName("v").AsLargeInt());
  } catch (const EBackendError& e) {
    error = e.what();
  }
  EXPECT_FALSE(error.empty());
  if (ReadsWholeResultWhenRun()) {
    EXPECT_EQ(reached, 0);
  } else {
    EXPECT_GE(reached, 1000);  // rows of the first blocks were read before the error
    EXPECT_LT(reached, 3000);
  }
}

TEST_P(ForwardOnly, RunSqlHandsForwardOnlyResultsAndNamesAFailingStatement) {
  // The SQLite driver takes one statement per text.
  const bool one = GetParam() == Backend::SQLiteOdbc;
  std::vector<int64_t> sums;
  const int sets = db.RunSQL(Numbers(kRows) + (one ? "" : ";\n" + Numbers(3)), {}, [&](TDataSet& ds) {
    EXPECT_TRUE(ds.ForwardOnly());
    int64_t sum = 0;
    for (ds.First(); !ds.Eof(); ds.Next()) sum += ds.Fields(0).AsLargeInt();
    sums.push_back(sum);
  }, false, true);
  EXPECT_EQ(sets, one ? 1 : 2);
  std::vector<int64_t> want{int64_t{kRows} * (kRows + 1) / 2, 6};
  if (one) want.pop_back();
  EXPECT_EQ(sums, want);
  if (ReadsWholeResultWhenRun()) return;  // the error comes from the run there
  try {
    db.RunSQL(Numbers(kRows, Postgres() ? "1 / (x - 4000)" : "CASE WHEN x < 4000 THEN 1 ELSE abs(-9223372036854775807 - 1) END"),
              {}, [](TDataSet& ds) {
                for (ds.First(); !ds.Eof(); ds.Next()) {
                }
              }, false, true);
    ADD_FAILURE() << "no error";
  } catch (const EStatementError& e) {
    EXPECT_FALSE(std::string(e.what()).empty());
  }
}

TEST_P(ForwardOnly, RunSQLWithThreadReadsOnAsTheCallerMovesOn) {
  // The worker waits while the handler, on the calling thread, reads the rows block by block.
  int64_t rows = 0, last = 0;
  EXPECT_EQ(db.RunSQL(Numbers(kRows), {}, [&](TDataSet& ds) {
    for (ds.First(); !ds.Eof(); ds.Next(), ++rows) last = ds.Fields(0).AsLargeInt();
  }, true, true), 1);
  EXPECT_EQ(rows, kRows);
  EXPECT_EQ(last, kRows);
}

TEST_P(ForwardOnly, ValuesBeyondTheBoundBuffersReadBackWhole) {
  // Text and bytes longer than a block fetch binds, and text next to them, in every row.
  const std::string long_text = std::string(5000, 'a') + "é😀" + std::string(3000, 'b');
  Conn().ExecSQL(Postgres() ? "CREATE TEMPORARY TABLE big (n INTEGER, t TEXT, s VARCHAR(10), b BYTEA)"
                            : "CREATE TABLE big (n INTEGER, t TEXT, s VARCHAR(10), b BLOB)");
  const std::string blob = Postgres() ? "decode(repeat('00ff', 1500), 'hex')" : "x'" + [] {
    std::string hex;
    for (int k = 0; k < 1500; ++k) hex += "00ff";
    return hex;
  }() + "'";
  for (int i = 0; i < 3; ++i)
    Conn().ExecSQL("INSERT INTO big VALUES (?, ?, ?, " + blob + ")",
                   {Variant(i), Variant(long_text + std::to_string(i)), Variant("ü" + std::to_string(i))});
  std::string bytes;
  for (int k = 0; k < 1500; ++k) bytes += std::string("\x00\xff", 2);
  std::unique_ptr<TDataSet> ds = db.GetSQLResult("SELECT n, t, s, b FROM big ORDER BY n");
  ASSERT_TRUE(ds);
  int i = 0;
  for (ds->First(); !ds->Eof(); ds->Next(), ++i) {
    EXPECT_EQ(ds->FieldByName("t").AsString(), long_text + std::to_string(i));
    EXPECT_EQ(ds->FieldByName("s").AsString(), "ü" + std::to_string(i));
    EXPECT_EQ(ds->FieldByName("b").AsString(), bytes);
  }
  EXPECT_EQ(i, 3);
}

INSTANTIATE_TEST_SUITE_P(, ForwardOnly,
                         ::testing::Values(Backend::SQLiteNative, Backend::SQLiteOdbc, Backend::PostgresOdbc,
                                           Backend::PostgresCursor),
                         NameOf);

}  // namespace
}  // namespace webdb

namespace webdb {
namespace {

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// `webdb sql` prints a big table page by page as it reads: one header, every row aligned
// with the widths found so far, and the widths of a later page may only grow.
TEST(WebdbSqlStreaming, ABigTableIsPrintedPageByPageUnderOneHeader) {
  testing::TempDir dir;
  const std::string sql =
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 25000) "
      "SELECT x, CASE WHEN x > 20000 THEN 'a longer text' ELSE 't' END AS t FROM c";
  const testing::ProgramOutcome o = testing::RunWebdb(dir.Path(), {"sql", dir.File("t.db"), sql});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(Count(o.out, "\n"), 25002u);  // header, rule, rows
  EXPECT_EQ(Count(o.out, "-+-"), 1u);
  EXPECT_EQ(Count(o.out, " | "), 25001u);
  EXPECT_EQ(o.out.substr(0, 16), "x     | t\n------");
  EXPECT_NE(o.out.find("\n25000 | a longer text\n"), std::string::npos);
}

// With its default cursor on PostgreSQL the program prints the rows it has read before a
// later row fails, then names the failing batch and exits 1.
TEST(WebdbSqlStreaming, RowsBeforeAFailingOneArePrintedThenTheErrorNamesTheBatch) {
  std::string cs;
  WEBDB_REQUIRE_PG(cs);
  testing::TempDir dir;
  const testing::ProgramOutcome o = testing::RunWebdb(
      dir.Path(), {"sql", cs,
                   "SELECT g, CASE WHEN g < 15000 THEN g ELSE 1 / (g - g) END AS v FROM generate_series(1, 20000) AS g",
                   "--format", "csv"});
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_NE(o.err.find("webdb: batch 1 (from line 1): "), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("division by zero"), std::string::npos) << o.err;
  EXPECT_GE(Count(o.out, "\r\n"), 10001u);  // the first cursor block, then the failure
  EXPECT_LT(Count(o.out, "\r\n"), 15000u);
}

}  // namespace
}  // namespace webdb
