// The webdb program end to end: `webdb sql` and `webdb import` run as a separate process on
// SQLite files (and one through the SQLite ODBC driver).
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "db_fixture.h"

namespace webdb {
namespace {

struct Outcome {
  int exit_code = -1;
  std::string out, err;
};

std::string Quote(const std::string& s) {
  std::string r = "'";
  for (char c : s) r += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return r + "'";
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class WebdbProgram : public ::testing::Test {
protected:
  void SetUp() override {
    if (!std::filesystem::exists(exe)) GTEST_SKIP() << exe << " is not built (build target webdb first)";
  }
  // Runs webdb with args (and stdin text), capturing its output and exit code.
  Outcome Run(const std::vector<std::string>& args, const std::string& input = "") {
    std::string cmd = Quote(exe);
    for (const std::string& a : args) cmd += " " + Quote(a);
    WriteFile(dir.File("stdin"), input);
    cmd += " <" + Quote(dir.File("stdin")) + " >" + Quote(dir.File("stdout")) + " 2>" + Quote(dir.File("stderr"));
    const int status = std::system(cmd.c_str());
    Outcome o;
    o.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    o.out = ReadFile(dir.File("stdout"));
    o.err = ReadFile(dir.File("stderr"));
    return o;
  }
  std::string Db() const { return dir.File("cli.db"); }

  const std::string exe = std::string(WEBDB_BINARY_DIR) + "/webdb";
  testing::TempDir dir;
};

TEST_F(WebdbProgram, HelpOnTheProgramAndEverySubcommand) {
  for (const auto& args : std::vector<std::vector<std::string>>{{"--help"}, {"sql", "--help"}, {"import", "--help"}, {"schema", "--help"}, {"rest", "--help"}}) {
    const Outcome o = Run(args);
    EXPECT_EQ(o.exit_code, 0) << args[0];
    EXPECT_NE(o.out.find("Usage"), std::string::npos) << o.out;
  }
  EXPECT_NE(Run({"sql", "--help"}).out.find("--format"), std::string::npos);
}

TEST_F(WebdbProgram, SqlRunsScriptsStatementsAndQueriesInEachFormat) {
  WriteFile(dir.File("demo.sql"),
            "CREATE TABLE fruit (id INTEGER PRIMARY KEY, name TEXT, price REAL)\n"
            "Go\n"
            "--<Command> dropped\n"
            "INSERT INTO fruit VALUES (1, 'apple', 1.5), (2, 'pear, \"green\"', NULL)\n");
  Outcome o = Run({"sql", Db(), "-f", dir.File("demo.sql")});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(Run({"sql", Db(), "INSERT INTO fruit VALUES (?, ?, ?)", "-p", "10", "-p", "fig", "-p", "3"}).exit_code, 0);

  o = Run({"sql", Db(), "SELECT id, name, price FROM fruit WHERE id >= ? ORDER BY id", "-p", "2"});
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(o.out,
            "id | name          | price\n"
            "---+---------------+------\n"
            " 2 | pear, \"green\" |  NULL\n"
            "10 | fig           |     3\n");
  EXPECT_EQ(Run({"sql", Db(), "SELECT id, name, price FROM fruit WHERE id >= ? ORDER BY id", "-p", "2", "--thread"}).out,
            o.out);

  o = Run({"sql", Db(), "--format", "csv"}, "SELECT name, price FROM fruit ORDER BY id");
  EXPECT_EQ(o.out, "name,price\r\napple,1.5\r\n\"pear, \"\"green\"\"\",\r\nfig,3\r\n");

  o = Run({"sql", Db(), "SELECT id, name, price FROM fruit WHERE id = 2", "--format", "json"});
  EXPECT_EQ(o.out, "[\n  {\"id\": 2, \"name\": \"pear, \\\"green\\\"\", \"price\": null}\n]\n");
}

TEST_F(WebdbProgram, SqlErrorsGoToStandardErrorWithExitCode1) {
  Outcome o = Run({"sql", Db(), "SELECT * FROM missing"});
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "webdb: SELECT * FROM missing   no such table: missing\n");

  o = Run({"sql", Db(), "SELECT * FROM missing", "--thread"});
  EXPECT_EQ(o.err, "webdb: SELECT * FROM missing   no such table: missing\n");

  o = Run({"sql", dir.File("no/such/dir/x.db"), "SELECT 1"});
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_FALSE(o.err.empty());

  o = Run({"sql", "Driver=No Such Driver;Database=x", "SELECT 1"});
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_FALSE(o.err.empty());
}

TEST_F(WebdbProgram, BadArgumentsGiveAMessageAndExitCode1) {
  WriteFile(dir.File("q.sql"), "SELECT 1");
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const std::vector<Case> cases{
      {{}, "subcommand"},
      {{"nosuch"}, "subcommand"},
      {{"sql"}, "TARGET"},
      {{"sql", Db(), "SELECT 1", "--format", "xml"}, "xml"},
      {{"sql", Db(), "SELECT 1", "--bogus"}, "--bogus"},
      {{"import", dir.File("q.sql")}, "TARGET"},
      {{"rest", "GET"}, "url"},
      // Two sources of SQL at once are refused rather than one silently ignored.
      {{"sql", Db(), "SELECT 1", "-f", dir.File("q.sql")}, "--file"},
      // A directory opens as a file stream but has no bytes to give.
      {{"sql", Db(), "-f", dir.Path()}, dir.Path().c_str()},
      {{"import", dir.Path(), Db(), "t"}, dir.Path().c_str()},
  };
  for (const Case& c : cases) {
    const Outcome o = Run(c.args);
    EXPECT_EQ(o.exit_code, 1) << c.message << "\n" << o.err;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    EXPECT_EQ(o.out, "") << c.message;
  }
}

TEST_F(WebdbProgram, OutputThatCannotBeWrittenIsAnError) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full device";
  for (const std::string& args : {" sql " + Quote(Db()) + " 'SELECT 1'", std::string(" --help")}) {
    const std::string cmd = Quote(exe) + args + " >/dev/full 2>" + Quote(dir.File("stderr"));
    const int status = std::system(cmd.c_str());
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1) << args;
    EXPECT_EQ(ReadFile(dir.File("stderr")).rfind("webdb: cannot write the output", 0), 0u) << args;
  }
}

TEST_F(WebdbProgram, SqlThroughAnOdbcConnectionString) {
  const std::string cs = testing::SQLiteOdbcString(dir.File("odbc.db"));
  ASSERT_EQ(Run({"sql", cs, "CREATE TABLE t (a INTEGER)"}).exit_code, 0);
  ASSERT_EQ(Run({"sql", cs, "INSERT INTO t VALUES (?)", "-p", "7"}).exit_code, 0);
  EXPECT_EQ(Run({"sql", cs, "SELECT a FROM t", "--format", "csv"}).out, "a\r\n7\r\n");
}

TEST_F(WebdbProgram, ImportCopiesCsvRowsAndNamesTheRowThatFails) {
  ASSERT_EQ(Run({"sql", Db(), "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, qty INTEGER)"}).exit_code, 0);
  WriteFile(dir.File("ok.csv"), "id,name,qty\r\n1,\"comma, and \"\"quote\"\"\",5\r\n2,\"two\nlines\",\r\n3,\"\",7\r\n");
  Outcome o = Run({"import", dir.File("ok.csv"), Db(), "t"});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(o.out, "3 rows imported\n");
  EXPECT_EQ(o.err, "");  // no progress bar when standard error is no terminal
  EXPECT_EQ(Run({"sql", Db(), "SELECT name, qty FROM t ORDER BY id", "--format", "csv"}).out,
            "name,qty\r\n\"comma, and \"\"quote\"\"\",5\r\n\"two\nlines\",\r\n\"\",7\r\n");

  // A duplicate key in the second row: the first stays.
  WriteFile(dir.File("dup.csv"), "id,name\n4,four\n1,again\n5,five\n");
  o = Run({"import", dir.File("dup.csv"), Db(), "t"});
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_EQ(o.err.rfind("webdb: Row 2: ", 0), 0u) << o.err;
  // A row with too few fields: the rows before it stay.
  WriteFile(dir.File("short.csv"), "id,name\n6,six\n7\n8,eight\n");
  o = Run({"import", dir.File("short.csv"), Db(), "t"});
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_EQ(o.err, "webdb: Row 2: 1 fields where the header has 2\n");
  EXPECT_EQ(Run({"sql", Db(), "SELECT group_concat(id, ' ') AS ids FROM (SELECT id FROM t ORDER BY id)", "--format", "csv"}).out,
            "ids\r\n1 2 3 4 6\r\n");
}

TEST_F(WebdbProgram, ImportKeepsTheRowsBeforeARecordThatDoesNotParse) {
  ASSERT_EQ(Run({"sql", Db(), "CREATE TABLE t (id INTEGER, name TEXT)"}).exit_code, 0);
  for (const auto& [csv, message] : std::vector<std::pair<std::string, std::string>>{
           {"id,name\n1,one\n2,two\n3,\"open\n", "webdb: Row 3: a quoted field is not closed\n"},
           {"id,name\n1,one\n2,two\n3,\"x\"y\n4,four\n", "webdb: Row 3: text after a closing quote\n"}}) {
    WriteFile(dir.File("bad.csv"), csv);
    const Outcome o = Run({"import", dir.File("bad.csv"), Db(), "t"});
    EXPECT_EQ(o.exit_code, 1);
    EXPECT_EQ(o.err, message);
    EXPECT_EQ(Run({"sql", Db(), "SELECT group_concat(id, ' ') AS ids FROM t", "--format", "csv"}).out, "ids\r\n1 2\r\n");
    ASSERT_EQ(Run({"sql", Db(), "DELETE FROM t"}).exit_code, 0);
  }
}

TEST_F(WebdbProgram, ImportWithAFieldTheTableLacks) {
  ASSERT_EQ(Run({"sql", Db(), "CREATE TABLE t (id INTEGER, name TEXT)"}).exit_code, 0);
  WriteFile(dir.File("extra.csv"), "id,extra,name\n1,x,one\n");
  Outcome o = Run({"import", dir.File("extra.csv"), Db(), "t"});
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_NE(o.err.find("extra"), std::string::npos) << o.err;
  o = Run({"import", dir.File("extra.csv"), Db(), "t", "--just-existing-fields"});
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(o.out, "1 rows imported\n");
}

TEST_F(WebdbProgram, ImportIntoATableThatIsNotThereNamesNoRow) {
  WriteFile(dir.File("rows.csv"), "id,name\n1,one\n");
  WriteFile(dir.File("header.csv"), "id,name\n");
  for (const char* csv : {"rows.csv", "header.csv"}) {
    const Outcome o = Run({"import", dir.File(csv), Db(), "missing"});
    EXPECT_EQ(o.exit_code, 1) << csv;
    EXPECT_EQ(o.out, "") << csv;
    EXPECT_EQ(o.err, "webdb: SELECT * FROM missing WHERE 1=2   no such table: missing\n") << csv;
  }
}

}  // namespace
}  // namespace webdb
