// The example programs, run as a user runs them: on a fresh SQLite file, against a local HTTP
// service, and with the inputs that make them fail.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/http_service.h"
#include "support/program.h"
#include "support/temp_dir.h"
#include "webdb/webdb.h"

namespace webdb {
namespace {

using testing::ProgramOutcome;

// Runs the example binary example_<name> from the build directory, with dir as its working
// directory.
ProgramOutcome RunExample(const std::string& name, const std::string& dir,
                          const std::vector<std::string>& args) {
  return testing::RunProgram(std::string(WEBDB_BINARY_DIR) + "/examples/example_" + name, dir, args);
}

TEST(Examples, SqliteQueryPrintsTheRowsAboveTheParameterAndCanRunAgain) {
  test::TempDir dir;
  // Running the program twice in the same directory must print the same rows, so a second run must
  // not add rows again.
  for (int run = 1; run <= 2; ++run) {  // the second run finds the table and its rows
    const ProgramOutcome o = RunExample("sqlite_query", dir.Path(), {"shop.db"});
    EXPECT_EQ(o.exit_code, 0) << o.err;
    EXPECT_EQ(o.out, "plum\t9\t0.2\napple\t5\t0.5\n") << "run " << run;
  }
}

TEST(Examples, CsvToTableKeepsAnEmptyFieldAsNull) {
  test::TempDir dir;
  const ProgramOutcome o = RunExample("csv_to_table", dir.Path(), {"shop.db"});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(o.out, "fruit holds 3 rows\n");

  TDB db = TDB::CreateSQLiteConn(dir.File("shop.db"));
  // An empty field list returns the values of every selected column, in order, here qty and then
  // price.
  const TValues pear = db.GetSQLResult(TStrArray{}, "SELECT qty, price FROM fruit WHERE item = 'pear'");
  ASSERT_EQ(pear.size(), 2u);
  // The pear row's empty qty field was stored as NULL.
  EXPECT_TRUE(pear[0].IsNull());
  EXPECT_EQ(pear[1].AsDouble(), 0.75);
  TDB::Free(db);
}

TEST(Examples, CsvToTableNamesTheRowAndFieldTheTableRefuses) {
  test::TempDir dir;
  // Making qty NOT NULL first means the table refuses the empty qty field, and the error must name
  // row 2.
  TDB db = TDB::CreateSQLiteConn(dir.File("shop.db"));
  db.DoSQL("CREATE TABLE fruit(item TEXT, qty INTEGER NOT NULL, price REAL)");
  TDB::Free(db);
  const ProgramOutcome o = RunExample("csv_to_table", dir.Path(), {"shop.db"});
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_NE(o.err.find("csv_to_table: Row 2"), std::string::npos) << o.err;
}

TEST(Examples, RestRowsTurnsTheAnswerIntoRowsAndReportsFailures) {
  test::HttpService service;
  test::TempDir dir;
  ProgramOutcome o = RunExample("rest_rows", dir.Path(), {service.BaseUrl(), "array"});
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(o.out, "id\tname\tactive\n1\tAnn\tTrue\n2\tBob\tFalse\n");

  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string err;
  };
  // Each failure checks the exit code and only the start of standard error, since the rest of the
  // message varies.
  const std::vector<Case> failures = {
      {{service.BaseUrl(), "notfound"}, 1, "rest_rows: the service answered: "},
      {{service.BaseUrl(), "fail"}, 1, "rest_rows: the service answered: "},
      {{service.BaseUrl(), "binary"}, 1, "rest_rows: the answer holds no array of objects"},
      {{}, 2, "usage: rest_rows BASE-URL [RESOURCE]"},
  };
  for (const Case& c : failures) {
    o = RunExample("rest_rows", dir.Path(), c.args);
    EXPECT_EQ(o.exit_code, c.exit_code) << o.err;
    EXPECT_EQ(o.err.rfind(c.err, 0), 0u) << o.err;
  }
}

} // namespace
} // namespace webdb
