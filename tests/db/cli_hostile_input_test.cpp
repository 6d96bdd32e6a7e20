// The webdb program under odd and hostile input: error texts of several lines (a PostgreSQL
// error, a file name with a line break) stay marked as one error, and CSV headers wider than
// a dataset are refused while they are read.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "db_fixture.h"
#include "support/pg.h"
#include "support/program.h"
#include "webdb/platform/dataset.h"

namespace webdb {
namespace {

using Outcome = testing::ProgramOutcome;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    out.push_back(line);
  return out;
}

class HostileInput : public ::testing::Test {
protected:
  void SetUp() override {
    if (!std::filesystem::exists(exe_))
      GTEST_SKIP() << exe_ << " is not built (build target webdb first)";
  }
  Outcome Run(const std::vector<std::string>& args) { return testing::RunWebdb(dir_.Path(), args); }

  // The message lines of one error: the first starts "webdb: ", every further one "webdb:   ".
  static void ExpectOneError(const std::string& err) {
    const std::vector<std::string> lines = Lines(err);
    ASSERT_GE(lines.size(), 2u) << err;
    EXPECT_EQ(lines[0].rfind("webdb: ", 0), 0u) << err;
    for (size_t i = 1; i < lines.size(); ++i)
      EXPECT_EQ(lines[i].rfind("webdb:   ", 0), 0u) << err;
    EXPECT_EQ(err.back(), '\n');
    EXPECT_EQ(err.find('\r'), std::string::npos);
  }

  const std::string exe_ = std::string(WEBDB_BINARY_DIR) + "/webdb";
  testing::TempDir dir_;
};

TEST_F(HostileInput, APostgreSQLErrorOfSeveralLinesStaysOneError) {
  std::string conn;
  WEBDB_REQUIRE_PG(conn);
  const std::string table = "webdb_no_such_table_" + std::to_string(::getpid());
  Outcome o = Run({"sql", conn, "SELECT 1 FROM " + table});
  EXPECT_EQ(o.exit_code, 1);
  ExpectOneError(o.err);
  EXPECT_NE(Lines(o.err).at(0).find("relation \"" + table + "\" does not exist"), std::string::npos)
      << o.err;

  // A server message that holds line breaks itself, with a hint.
  o = Run(
      {"sql", conn,
       "DO $$ BEGIN RAISE EXCEPTION E'first line\\nsecond line' USING HINT = 'the hint'; END $$"});
  EXPECT_EQ(o.exit_code, 1);
  ExpectOneError(o.err);
  EXPECT_NE(o.err.find("first line\nwebdb:   second line"), std::string::npos) << o.err;
}

TEST_F(HostileInput, AFileNameWithLineBreaksStaysOneError) {
  const std::string file = dir_.File("no-such-folder") + "/first\r\nsecond\nthird.sdb";
  const Outcome o = Run({"schema", file, "exists", "T"});
  EXPECT_EQ(o.exit_code, 2);  // exists: an error, neither yes nor no
  ExpectOneError(o.err);
  EXPECT_NE(o.err.find("first\nwebdb:   second\nwebdb:   third.sdb"), std::string::npos) << o.err;
}

// A header wider than a dataset holds is refused as soon as the reader passes the limit,
// with nothing written; a header of 2,000 names (SQLite's column limit) imports.
TEST_F(HostileInput, WideCsvHeaders) {
  const std::string db = dir_.File("wide.db");
  std::string create = "CREATE TABLE w (";
  std::string header, row;
  for (int i = 0; i < 2000; ++i) {
    create += (i ? ", c" : "c") + std::to_string(i) + " TEXT";
    header += (i ? ",c" : "c") + std::to_string(i);
    row += (i ? "," : "") + std::to_string(i);
  }
  {
    TDB h = TDB::CreateSQLiteConn(db);
    ASSERT_TRUE(h.DoSQL(create + ")"));
    TDB::Free(h);
  }
  std::ofstream(dir_.File("2000.csv"), std::ios::binary) << header << "\r\n"
                                                         << row << "\r\n"
                                                         << row << "\r\n";
  Outcome o = Run({"import", dir_.File("2000.csv"), db, "w"});
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(o.out, "2 rows imported\n");

  std::string wide;
  for (int i = 0; i < 40000; ++i)
    wide += (i ? ",c" : "c") + std::to_string(i);
  std::ofstream(dir_.File("40000.csv"), std::ios::binary) << wide << "\r\n" << wide << "\r\n";
  o = Run({"import", dir_.File("40000.csv"), db, "w", "--just-existing-fields"});
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_EQ(o.err, "webdb: " + dir_.File("40000.csv") + ", line 1: the CSV header: more than " +
                       std::to_string(kMaxFieldCount) + " fields in one record\n");
  EXPECT_EQ(o.out, "");
}

}  // namespace
}  // namespace webdb
