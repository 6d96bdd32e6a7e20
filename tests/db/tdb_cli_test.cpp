// The webdb program end to end: `webdb sql` and `webdb import` run as a separate process on
// SQLite files (and one through the SQLite ODBC driver).
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "db_fixture.h"
#include "support/pg.h"
#include "support/program.h"

namespace webdb {
namespace {

using Outcome = testing::ProgramOutcome;

std::string ReadFile(const std::string& path) {
  // Binary mode keeps CR bytes, so the CSV and CRLF checks compare exactly. A file that cannot be
  // opened gives an empty string.
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Binary mode writes "\r\n" and lone CRs unchanged; any existing file is truncated.
void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class WebdbProgram : public ::testing::Test {
protected:
  void SetUp() override {
    // Every test in this fixture needs the built program, so a missing binary skips the test
    // instead of failing it.
    if (!std::filesystem::exists(exe)) GTEST_SKIP() << exe << " is not built (build target webdb first)";
  }
  // Runs webdb with args (and stdin text), capturing its output and exit code.
  Outcome Run(const std::vector<std::string>& args, const std::string& input = "") {
    return testing::RunWebdb(dir.Path(), args, input);
  }

  // The fixture, and so its TempDir, is new for each test, so no test sees another's database.
  std::string Db() const { return dir.File("cli.db"); }

  const std::string exe = std::string(WEBDB_BINARY_DIR) + "/webdb";
  testing::TempDir dir;
};

TEST_F(WebdbProgram, HelpOnTheProgramAndEverySubcommand) {
  // Every subcommand must answer --help with exit code 0 and a usage text.
  for (const auto& args : std::vector<std::vector<std::string>>{{"--help"}, {"sql", "--help"}, {"import", "--help"}, {"schema", "--help"}, {"rest", "--help"}}) {
    const Outcome o = Run(args);
    EXPECT_EQ(o.exit_code, 0) << args[0];
    EXPECT_NE(o.out.find("Usage"), std::string::npos) << o.out;
  }
  EXPECT_NE(Run({"sql", "--help"}).out.find("--format"), std::string::npos);
}

TEST_F(WebdbProgram, SqlRunsScriptsStatementsAndQueriesInEachFormat) {
  // The second name holds a comma and double quotes so that the CSV and JSON outputs below must
  // quote and escape it.
  WriteFile(dir.File("demo.sql"),
            "CREATE TABLE fruit (id INTEGER PRIMARY KEY, name TEXT, price REAL)\n"
            "Go\n"
            "--<Command> dropped\n"
            "INSERT INTO fruit VALUES (1, 'apple', 1.5), (2, 'pear, \"green\"', NULL)\n");
  Outcome o = Run({"sql", Db(), "-f", dir.File("demo.sql")});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  // A script of statements only prints nothing.
  EXPECT_EQ(o.out, "");
  // The three -p values bind in order to the three markers; "3" binds as an integer, as the
  // parameter test below shows.
  EXPECT_EQ(Run({"sql", Db(), "INSERT INTO fruit VALUES (?, ?, ?)", "-p", "10", "-p", "fig", "-p", "3"}).exit_code, 0);

  o = Run({"sql", Db(), "SELECT id, name, price FROM fruit WHERE id >= ? ORDER BY id", "-p", "2"});
  EXPECT_EQ(o.exit_code, 0) << o.err;
  // Each column is as wide as its widest cell. The numbers and NULL are right-aligned (" 2", "
  // 3", " NULL") and the text is left-aligned. The last column carries no trailing blanks.
  EXPECT_EQ(o.out,
            "id | name          | price\n"
            "---+---------------+------\n"
            " 2 | pear, \"green\" |  NULL\n"
            "10 | fig           |     3\n");
  // The same query run through --thread must print byte for byte the same table.
  EXPECT_EQ(Run({"sql", Db(), "SELECT id, name, price FROM fruit WHERE id >= ? ORDER BY id", "-p", "2", "--thread"}).out,
            o.out);

  // With no SQL argument and no -f, the SQL is read from standard input.
  o = Run({"sql", Db(), "--format", "csv"}, "SELECT name, price FROM fruit ORDER BY id");
  // CSV ends lines with CR LF, writes NULL as an empty field, and quotes a field holding a comma,
  // doubling its inner quotes.
  EXPECT_EQ(o.out, "name,price\r\napple,1.5\r\n\"pear, \"\"green\"\"\",\r\nfig,3\r\n");

  o = Run({"sql", Db(), "SELECT id, name, price FROM fruit WHERE id = 2", "--format", "json"});
  // JSON is an array of one object per row, indented by two blanks; numbers stay bare, NULL
  // becomes null and quotes are escaped.
  EXPECT_EQ(o.out, "[\n  {\"id\": 2, \"name\": \"pear, \\\"green\\\"\", \"price\": null}\n]\n");
}

TEST_F(WebdbProgram, SqlErrorsGoToStandardErrorWithExitCode1) {
  Outcome o = Run({"sql", Db(), "SELECT * FROM missing"});
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_EQ(o.out, "");
  // An error names the batch and the line and goes to standard error alone; nothing reaches
  // standard output.
  EXPECT_EQ(o.err, "webdb: batch 1, line 1: no such table: missing\n");

  o = Run({"sql", Db(), "SELECT * FROM missing", "--thread"});
  EXPECT_EQ(o.err, "webdb: batch 1, line 1: no such table: missing\n");

  // Neither an unopenable SQLite path nor an unknown ODBC driver may end quietly: both give exit
  // code 1 and some text.
  o = Run({"sql", dir.File("no/such/dir/x.db"), "SELECT 1"});
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_FALSE(o.err.empty());

  o = Run({"sql", "Driver=No Such Driver;Database=x", "SELECT 1"});
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_FALSE(o.err.empty());
}

TEST_F(WebdbProgram, SqlRunsEveryStatementAndPrintsEveryResultSet) {
  ASSERT_EQ(Run({"sql", Db(), "CREATE TABLE a (x INTEGER)"}).exit_code, 0);
  struct Case {
    std::string sql;
    std::string out;         // csv
    std::string rows_after;  // the values of a, in order
  };
  // Each case gives the SQL, the CSV it must print, and the contents of a afterwards; the cases
  // run in order on one database, so each starts from the rows the last left.
  const std::vector<Case> cases{
      {"INSERT INTO a VALUES (1) RETURNING x", "x\r\n1\r\n", "1"},
      {"WITH v(n) AS (SELECT 2) INSERT INTO a SELECT n FROM v", "", "1 2"},
      {"WITH v(n) AS (SELECT 2) DELETE FROM a WHERE x IN (SELECT n FROM v)", "", "1"},
      {"PRAGMA user_version=5", "", "1"},
      {"PRAGMA user_version", "user_version\r\n5\r\n", "1"},
      {"SELECT 1 AS one; INSERT INTO a VALUES (3)", "one\r\n1\r\n", "1 3"},
      {"SELECT 1 AS one; SELECT 2 AS two", "one\r\n1\r\ntwo\r\n2\r\n", "1 3"},
      // Batches of a script, each with queries and changes; the empty result set prints its header.
      {"SELECT 1 AS one\nGo\nDELETE FROM a WHERE x = 3;\nSELECT x FROM a WHERE x > 5\n  go  "
       "\n--<Command> dropped\n"
       "SELECT count(*) AS n FROM a",
       "one\r\n1\r\nx\r\nn\r\n1\r\n", "1"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // Even cases pass the SQL as an argument and odd ones through standard input, so both sources
    // meet every kind of statement.
    const bool from_stdin = i % 2 == 1;  // the SQL as an argument and from standard input in turn
    const Outcome o = from_stdin ? Run({"sql", Db(), "--format", "csv"}, c.sql)
                                 : Run({"sql", Db(), c.sql, "--format", "csv"});
    EXPECT_EQ(o.exit_code, 0) << c.sql << "\n" << o.err;
    EXPECT_EQ(o.out, c.out) << c.sql;
    // The table is read back with group_concat after each case, so a statement that printed
    // nothing is still checked for its effect.
    EXPECT_EQ(
        Run({"sql", Db(), "SELECT group_concat(x, ' ') AS v FROM (SELECT x FROM a ORDER BY x)",
             "--format", "csv"})
            .out,
        "v\r\n" + c.rows_after + "\r\n")
        << c.sql;
  }
  // In a table, result sets are set apart by an empty line; a script file gives the same.
  WriteFile(dir.File("two.sql"), "SELECT 1 AS one\r\nGO\r\nSELECT 2 AS two\r\n");
  for (const auto& args :
       {std::vector<std::string>{"sql", Db(), "SELECT 1 AS one; SELECT 2 AS two"},
        std::vector<std::string>{"sql", Db(), "-f", dir.File("two.sql")},
        std::vector<std::string>{"sql", Db(), "-f", dir.File("two.sql"), "--thread"}}) {
    // In the table format, result sets are separated by an empty line. The column "one" is three
    // wide, so 1 prints as "  1".
    EXPECT_EQ(Run(args).out, "one\n---\n  1\n\ntwo\n---\n  2\n") << args.back();
  }
}

TEST_F(WebdbProgram, SqlNamesTheBatchAndLineOfAFailingStatement) {
  ASSERT_EQ(Run({"sql", Db(), "CREATE TABLE a (x INTEGER)"}).exit_code, 0);
  WriteFile(dir.File("fail.sql"),
            "INSERT INTO a VALUES (1)\n"
            "go\n"
            "--<Command> dropped, its line still counts\n"
            "SELECT x FROM a;\n"
            "\n"
            "  INSERT INTO nowhere VALUES (2);\n"
            "INSERT INTO a VALUES (3)\n"
            "Go\n"
            "INSERT INTO a VALUES (4)\n");
  for (const bool thread : {false, true}) {
    // Emptying a before each run lets both runs expect the same single row.
    ASSERT_EQ(Run({"sql", Db(), "DELETE FROM a"}).exit_code, 0);
    std::vector<std::string> args{"sql", Db(), "-f", dir.File("fail.sql"), "--format", "csv"};
    if (thread)
      args.push_back("--thread");
    const Outcome o = Run(args);
    EXPECT_EQ(o.exit_code, 1);
    // The SELECT before the failure printed its row; the row 1 inserted by batch 1 is what remains
    // afterwards.
    EXPECT_EQ(o.out, "x\r\n1\r\n");  // what ran before the failing statement was printed
    EXPECT_EQ(o.err, "webdb: batch 2, line 6: no such table: nowhere\n");
    EXPECT_EQ(Run({"sql", Db(), "SELECT group_concat(x) AS v FROM a", "--format", "csv"}).out,
              "v\r\n1\r\n");
  }
}

TEST_F(WebdbProgram, SqlTextHoldingANulByteIsRefusedBeforeAnythingRuns) {
  ASSERT_EQ(
      Run({"sql", Db(), "CREATE TABLE a (x INTEGER)\nGo\nINSERT INTO a VALUES (10)"}).exit_code, 0);
  const std::string starts_with_nul = std::string(1, '\0') + "SELECT 1";
  const std::string nul_later =
      std::string("DELETE FROM a WHERE x=10\nGo\n") + '\0' + "; DROP TABLE a";
  WriteFile(dir.File("nul.sql"), nul_later);
  for (const Outcome& o :
       {Run({"sql", Db()}, starts_with_nul), Run({"sql", Db(), "-f", dir.File("nul.sql")})}) {
    EXPECT_EQ(o.exit_code, 1);
    EXPECT_NE(o.err.find("NUL byte; nothing ran"), std::string::npos) << o.err;
    EXPECT_EQ(o.err.rfind("webdb: line ", 0), 0u) << o.err;
  }
  // Row 10 still present shows that neither the DELETE nor the DROP ran.
  EXPECT_EQ(Run({"sql", Db(), "SELECT x FROM a", "--format", "csv"}).out, "x\r\n10\r\n");
}

TEST_F(WebdbProgram, SqlParametersBindAsTheKindTheirTextIs) {
  // Column qty has no declared type, so '150' and '50' stay text; multiplying by 1 makes them
  // numbers.
  ASSERT_EQ(Run({"sql", Db(),
                 "CREATE TABLE s (name TEXT, qty)\nGo\nINSERT INTO s VALUES ('big', '150'), "
                 "('small', '50')"})
                .exit_code,
            0);
  Outcome o =
      Run({"sql", Db(), "SELECT name FROM s WHERE qty * 1 > ?", "-p", "100", "--format", "csv"});
  // Only big matches, which shows that "100" bound as an integer: in SQLite a number compares
  // below any text, so a text 100 would match neither row.
  EXPECT_EQ(o.out, "name\r\nbig\r\n") << o.err;
  struct Case {
    std::string param, kind, value;
  };
  // Unprefixed text becomes an integer or a real only in plain decimal forms. A leading zero, a
  // plus sign, a leading dot, a 20-digit number and an overflowing exponent stay text. A prefix of
  // text:, int:, real: or null: forces the kind, and only the first prefix is removed.
  const std::vector<Case> cases{
      {"5", "integer", "5"},
      {"-12", "integer", "-12"},
      {"1.5", "real", "1.5"},
      {"-2e3", "real", "-2000.0"},
      {"007", "text", "007"},
      {"12345678901234567890", "text", "12345678901234567890"},
      {"1e999", "text", "1e999"},
      {"+5", "text", "+5"},
      {".5", "text", ".5"},
      {"abc", "text", "abc"},
      {"", "text", ""},
      {"text:5", "text", "5"},
      {"text:", "text", ""},
      {"text:null:", "text", "null:"},
      {"int:007", "integer", "7"},
      {"real:2", "real", "2.0"},
      {"null:", "null", ""},
  };
  for (const Case& c : cases) {
    o = Run(
        {"sql", Db(), "SELECT typeof(?1) AS k, quote(?1) AS v", "-p", c.param, "--format", "csv"});
    ASSERT_EQ(o.exit_code, 0) << c.param << "\n" << o.err;
    // quote() prints text in single quotes, NULL as NULL and numbers bare; the expected line is
    // built to match.
    const std::string quoted = c.kind == "text"   ? "'" + c.value + "'"
                               : c.kind == "null" ? "NULL"
                                                  : c.value;
    EXPECT_EQ(o.out, "k,v\r\n" + c.kind + "," + quoted + "\r\n") << c.param;
  }
  // A forced kind whose text does not parse fails, and the error starts with "webdb: -p " and the
  // value as given.
  for (const std::string bad : {"int:x", "int:1.5", "real:abc", "real:inf", "null:x"}) {
    o = Run({"sql", Db(), "SELECT ?", "-p", bad});
    EXPECT_EQ(o.exit_code, 1) << bad;
    EXPECT_EQ(o.err.rfind("webdb: -p " + bad + ": ", 0), 0u) << o.err;
  }
  EXPECT_NE(Run({"sql", "--help"}).out.find("text:007"), std::string::npos);
}

TEST_F(WebdbProgram, BadArgumentsGiveAMessageAndExitCode1) {
  WriteFile(dir.File("q.sql"), "SELECT 1");
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // Each case gives the arguments and a piece of text the error must hold.
  const std::vector<Case> cases{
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
    // A refused command prints nothing on standard output.
    EXPECT_EQ(o.out, "") << c.message;
    // Every line of every error, also a refused command line, says which program wrote it.
    std::istringstream lines(o.err);
    for (std::string line; std::getline(lines, line);)
      EXPECT_EQ(line.rfind("webdb:", 0), 0u) << o.err;
  }
}

// Runs webdb with a pseudo-terminal on its standard input, types `typed` followed by Ctrl-D
// at the start of a line, and returns what it wrote; the run is ended after 20 seconds.
Outcome RunOnTerminal(const std::string& exe, const std::string& dir, const std::vector<std::string>& args,
                      const std::string& typed) {
  // If no pseudo-terminal can be set up, the default Outcome is returned and nothing is run.
  Outcome o;
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return o;
  const std::string slave = ::ptsname(master);
  const std::string out = dir + "/term.out", err = dir + "/term.err";
  // argv is built before fork so that the child makes no allocation. Each pointer refers into
  // words, which lives until the function returns.
  std::vector<std::string> words{exe};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {  // only async-signal-safe calls until exec
    // The child's standard input is the terminal's slave side, while its output and errors go to
    // files that the parent reads after the child has ended.
    const int in = ::open(slave.c_str(), O_RDWR);
    const int o1 = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int o2 = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Exit code 126 marks a failed redirection and 127 a failed exec, so neither is taken for the
    // program's own answer.
    if (in < 0 || o1 < 0 || o2 < 0 || ::dup2(in, 0) < 0 || ::dup2(o1, 1) < 0 || ::dup2(o2, 2) < 0) ::_exit(126);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  // 0x04 is Ctrl-D. The typed text ends with a newline, so it arrives at the start of a line,
  // where the terminal reports end of input.
  const std::string keys = typed + "\x04";
  EXPECT_EQ(::write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  int status = 0;
  // Polls every 10 ms without blocking; 2000 polls make the 20-second limit, after which the child
  // is killed and reaped.
  for (int waited = 0; ::waitpid(pid, &status, WNOHANG) == 0; ++waited) {
    if (waited == 2000) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ADD_FAILURE() << "webdb waited on the terminal for more than 20 seconds";
      break;
    }
    ::usleep(10000);
  }
  ::close(master);
  // A child ended by a signal, such as the kill above, reports -1.
  o.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  o.out = ReadFile(out);
  o.err = ReadFile(err);
  return o;
}

TEST_F(WebdbProgram, SqlFromATerminalSaysHowToEndTheInput) {
  const Outcome o = RunOnTerminal(exe, dir.Path(), {"sql", Db(), "--format", "csv"}, "SELECT 7 AS x\n");
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(o.out, "x\r\n7\r\n");
  // On a terminal, a hint naming Ctrl-D goes to standard error, leaving standard output to the
  // result alone.
  EXPECT_NE(o.err.find("Ctrl-D"), std::string::npos) << o.err;
  EXPECT_EQ(o.err.rfind("webdb: ", 0), 0u) << o.err;
  // From a pipe or a file the program says nothing of the kind.
  EXPECT_EQ(Run({"sql", Db(), "--format", "csv"}, "SELECT 7 AS x").err, "");
}

TEST_F(WebdbProgram, VersionCommandListAndNearestCommandForATypo) {
  Outcome o = Run({"--version"});
  EXPECT_EQ(o.exit_code, 0);
  EXPECT_EQ(o.out.rfind("webdb ", 0), 0u) << o.out;

  // With no arguments at all, the command list is printed with each name indented by two blanks,
  // and the exit code is 0.
  o = Run({});  // alone: what it can do
  EXPECT_EQ(o.exit_code, 0) << o.err;
  for (const char* name : {"sql", "import", "schema", "rest"})
    EXPECT_NE(o.out.find(std::string("\n  ") + name), std::string::npos) << o.out;

  struct Typo {
    const char* word;
    const char* message;
  };
  // A near miss gets a suggestion and an unrelated word gets none. Each message is followed by a
  // line listing all four commands.
  for (const Typo& t : std::vector<Typo>{
           {"sqll", "webdb: unknown command 'sqll'; did you mean 'sql'?\n"},
           {"imprt", "webdb: unknown command 'imprt'; did you mean 'import'?\n"},
           {"shcema", "webdb: unknown command 'shcema'; did you mean 'schema'?\n"},
           {"res", "webdb: unknown command 'res'; did you mean 'rest'?\n"},
           {"frobnicate", "webdb: unknown command 'frobnicate'\n"}}) {
    o = Run({t.word, "x"});
    EXPECT_EQ(o.exit_code, 1) << t.word;
    EXPECT_EQ(o.err.rfind(t.message, 0), 0u) << o.err;
    EXPECT_NE(o.err.find("\nwebdb:   commands: sql, import, schema, rest"), std::string::npos) << o.err;
  }
}

TEST_F(WebdbProgram, UsageLinesNameTheProgramAndEachHelpShowsAnExample) {
  for (const char* sub : {"sql", "import", "schema", "rest"}) {
    const Outcome o = Run({sub, "--help"});
    EXPECT_EQ(o.exit_code, 0) << sub;
    // exe is started by its full path, so the build directory must not leak into the help: usage
    // lines name the program "webdb".
    EXPECT_EQ(o.out.find(WEBDB_BINARY_DIR), std::string::npos) << o.out;
    EXPECT_NE(o.out.find(std::string("Usage: webdb ") + sub), std::string::npos) << o.out;
    EXPECT_NE(o.out.find(std::string("Example")), std::string::npos) << sub;
    EXPECT_NE(o.out.find(std::string("\n  webdb ") + sub + " "), std::string::npos) << o.out;
  }
}

TEST_F(WebdbProgram, OutputThatCannotBeWrittenIsAnError) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full device";
  // /dev/full fails every write, so both a query's rows and the help text must give exit code 1
  // and the message on standard error.
  for (const std::string& args : {" sql " + testing::ShellQuote(Db()) + " 'SELECT 1'", std::string(" --help")}) {
    const std::string cmd = testing::ShellQuote(exe) + args + " >/dev/full 2>" + testing::ShellQuote(dir.File("stderr"));
    const int status = std::system(cmd.c_str());
    // std::system returns a wait status, decoded as for the terminal run.
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1) << args;
    EXPECT_EQ(ReadFile(dir.File("stderr")).rfind("webdb: cannot write the output", 0), 0u) << args;
  }
}

TEST_F(WebdbProgram, SqlThroughAnOdbcConnectionString) {
  // A connection string in place of a file path takes the ODBC route.
  const std::string cs = testing::SQLiteOdbcString(dir.File("odbc.db"));
  ASSERT_EQ(Run({"sql", cs, "CREATE TABLE t (a INTEGER)"}).exit_code, 0);
  ASSERT_EQ(Run({"sql", cs, "INSERT INTO t VALUES (?)", "-p", "7"}).exit_code, 0);
  EXPECT_EQ(Run({"sql", cs, "SELECT a FROM t", "--format", "csv"}).out, "a\r\n7\r\n");
}

TEST_F(WebdbProgram, SqlThroughPostgresRunsEveryStatementOfABatch) {
  std::string cs;
  WEBDB_REQUIRE_PG(cs);
  // The process id in the table name keeps runs that share one server from colliding.
  const std::string t = "webdb_cli_" + std::to_string(::getpid());
  ASSERT_EQ(Run({"sql", cs, "DROP TABLE IF EXISTS " + t + "; CREATE TABLE " + t + " (a INTEGER)"})
                .exit_code,
            0);
  // The three -p values bind across both statements of the batch in order: 7 to the INSERT, then 1
  // and 2 to the array.
  Outcome o = Run({"sql", cs,
                   "INSERT INTO " + t + " VALUES (?) RETURNING a; SELECT ARRAY[?, ?]::text AS arr",
                   "-p", "7", "-p", "1", "-p", "2", "--format", "csv"});
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(o.out, "a\r\n7\r\narr\r\n\"{1,2}\"\r\n");  // CSV quotes a field with a comma
  // The server runs a batch as a whole and names no statement: the batch and its first line are
  // named.
  o = Run({"sql", cs, "SELECT 1;\nSELECT * FROM no_such_table_here"});
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_EQ(o.err.rfind("webdb: batch 1 (from line 1): ", 0), 0u) << o.err;
  EXPECT_NE(o.err.find("no_such_table_here"), std::string::npos) << o.err;
  EXPECT_EQ(Run({"sql", cs, "DROP TABLE " + t}).exit_code, 0);
}

TEST_F(WebdbProgram, ImportCopiesCsvRowsAndNamesTheRowThatFails) {
  ASSERT_EQ(Run({"sql", Db(), "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, qty INTEGER)"}).exit_code, 0);
  // The CSV holds a quoted comma with doubled quotes, a newline inside quotes, an empty field and
  // a quoted empty field.
  WriteFile(dir.File("ok.csv"), "id,name,qty\r\n1,\"comma, and \"\"quote\"\"\",5\r\n2,\"two\nlines\",\r\n3,\"\",7\r\n");
  Outcome o = Run({"import", dir.File("ok.csv"), Db(), "t"});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(o.out, "3 rows imported\n");
  EXPECT_EQ(o.err, "");  // no progress bar when standard error is no terminal
  // The empty qty came back as NULL (an empty CSV field) and "" as empty text (a quoted empty
  // field), so the two are kept apart.
  EXPECT_EQ(Run({"sql", Db(), "SELECT name, qty FROM t ORDER BY id", "--format", "csv"}).out,
            "name,qty\r\n\"comma, and \"\"quote\"\"\",5\r\n\"two\nlines\",\r\n\"\",7\r\n");

  // A duplicate key in the second row: the first stays.
  WriteFile(dir.File("dup.csv"), "id,name\n4,four\n1,again\n5,five\n");
  o = Run({"import", dir.File("dup.csv"), Db(), "t"});
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_EQ(o.err.rfind("webdb: " + dir.File("dup.csv") + ", line 3: Row 2: ", 0), 0u) << o.err;
  // A row with too few fields: the rows before it stay.
  WriteFile(dir.File("short.csv"), "id,name\n6,six\n7\n8,eight\n");
  o = Run({"import", dir.File("short.csv"), Db(), "t"});
  EXPECT_EQ(o.exit_code, 1);
  // Row 6 is stored, row 7 fails and row 8 is never reached; the ids become 1 2 3 4 6.
  EXPECT_EQ(o.err, "webdb: " + dir.File("short.csv") + ", line 3: Row 2: 1 fields where the header has 2\n");
  EXPECT_EQ(Run({"sql", Db(), "SELECT group_concat(id, ' ') AS ids FROM (SELECT id FROM t ORDER BY id)", "--format", "csv"}).out,
            "ids\r\n1 2 3 4 6\r\n");
}

TEST_F(WebdbProgram, ImportKeepsTheRowsBeforeARecordThatDoesNotParse) {
  ASSERT_EQ(Run({"sql", Db(), "CREATE TABLE t (id INTEGER, name TEXT)"}).exit_code, 0);
  for (const auto& [csv, message] : std::vector<std::pair<std::string, std::string>>{
           {"id,name\n1,one\n2,two\n3,\"open\n", "line 4: Row 3: a quoted field is not closed\n"},
           {"id,name\n1,one\n2,two\n3,\"x\"y\n4,four\n", "line 4: Row 3: text after a closing quote\n"}}) {
    WriteFile(dir.File("bad.csv"), csv);
    const Outcome o = Run({"import", dir.File("bad.csv"), Db(), "t"});
    EXPECT_EQ(o.exit_code, 1);
    EXPECT_EQ(o.err, "webdb: " + dir.File("bad.csv") + ", " + message);
    // Only the rows before the record that fails to parse are kept.
    EXPECT_EQ(Run({"sql", Db(), "SELECT group_concat(id, ' ') AS ids FROM t", "--format", "csv"}).out, "ids\r\n1 2\r\n");
    // Emptying t lets the next case expect the same two rows.
    ASSERT_EQ(Run({"sql", Db(), "DELETE FROM t"}).exit_code, 0);
  }
}

TEST_F(WebdbProgram, ImportWithAFieldTheTableLacks) {
  ASSERT_EQ(Run({"sql", Db(), "CREATE TABLE t (id INTEGER, name TEXT)"}).exit_code, 0);
  WriteFile(dir.File("extra.csv"), "id,extra,name\n1,x,one\n");
  Outcome o = Run({"import", dir.File("extra.csv"), Db(), "t"});
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_NE(o.err.find("extra"), std::string::npos) << o.err;
  // --just-existing-fields skips the column the table lacks and imports id and name.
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
    // The table is probed with a query that matches no row, and its native error (SQL, three
    // blanks, message) is reported before any row is read. A file with only a header therefore
    // gives the same text.
    EXPECT_EQ(o.err, "webdb: SELECT * FROM missing WHERE 1=2   no such table: missing\n") << csv;
  }
}

TEST_F(WebdbProgram, ImportErrorsNameFileAndLineAcrossRecordsOfSeveralLines) {
  ASSERT_EQ(Run({"sql", Db(), "CREATE TABLE t (id INTEGER PRIMARY KEY, note TEXT, qty INTEGER)"}).exit_code, 0);
  // Row 2 spans lines 3 to 6 (CR LF, LF and a lone CR inside quotes); row 3 on line 7 fails
  // on a real that an integer column would round.
  WriteFile(dir.File("multi.csv"),
            "id,note,qty\r\n1,one,1\r\n2,\"a\r\nb\nc\rd\",2\r\n3,three,2.5\r\n4,four,4\r\n");
  const Outcome o = Run({"import", dir.File("multi.csv"), Db(), "t"});
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_EQ(o.err.rfind("webdb: " + dir.File("multi.csv") + ", line 7: Row 3, field 'qty': ", 0), 0u)
      << o.err;
  // Rows 1 and 2 are stored; row 3 and all later rows are not.
  EXPECT_EQ(Run({"sql", Db(), "SELECT count(*) AS n FROM t", "--format", "csv"}).out, "n\r\n2\r\n");
}

TEST_F(WebdbProgram, ImportCreatesATextTableReadsStandardInputAndTakesADelimiter) {
  // Mixed kinds in one column, a leading zero, an exact decimal, NULL beside an empty text:
  // every value is stored as it was written.
  const std::string csv = "code;amount;note\n007;1.50;\"\"\n12;x;\n";
  // "-" reads the CSV from standard input; --create makes the missing table with TEXT columns
  // named by the header.
  Outcome o = Run({"import", "--create", "--delimiter", ";", "-", Db(), "prices"}, csv);
  ASSERT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(o.out, "2 rows imported\n");
  EXPECT_EQ(o.err, "webdb: created table prices with 3 TEXT columns from the CSV header\n");
  // typeof shows 007 kept as text. A quoted empty field is empty text, while an empty field is
  // NULL.
  EXPECT_EQ(Run({"sql", Db(),
                 "SELECT code, amount, note, typeof(code) AS k, note IS NULL AS n FROM prices "
                 "ORDER BY rowid",
                 "--format", "csv"})
                .out,
            "code,amount,note,k,n\r\n007,1.50,\"\",text,0\r\n12,x,,text,1\r\n");
  // A second import into the table now there: no note, rows appended.
  o = Run({"import", "--create", "--delimiter", ";", "-", Db(), "prices"}, "code;amount;note\n1;2;3\n");
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(o.err, "");
  // Tab-separated from a file.
  WriteFile(dir.File("tab.tsv"), "a\tb\n1\t\"x\ty\"\n");
  // "tab" names the tab character as the delimiter; a quoted field may still hold a tab.
  o = Run({"import", "--create", "--delimiter", "tab", dir.File("tab.tsv"), Db(), "tabbed"});
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(Run({"sql", Db(), "SELECT a, b FROM tabbed", "--format", "csv"}).out, "a,b\r\n1,x\ty\r\n");
  // Errors from standard input name it; a bad delimiter and a missing table without --create
  // are refused before anything is written.
  o = Run({"import", "-", Db(), "prices"}, "code,amount\n1,2\n3\n");
  EXPECT_EQ(o.err, "webdb: standard input, line 3: Row 2: 1 fields where the header has 2\n");
  // Two characters, a quote character and an empty string are each refused as delimiters.
  for (const char* bad : {";;", "\"", ""}) {
    o = Run({"import", "--delimiter", bad, "-", Db(), "prices"}, "code\n1\n");
    EXPECT_EQ(o.exit_code, 1) << bad;
    EXPECT_EQ(o.err.rfind("webdb: --delimiter ", 0), 0u) << o.err;
  }
  o = Run({"import", "-", Db(), "nowhere"}, "a\n1\n");
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_NE(o.err.find("no such table: nowhere"), std::string::npos) << o.err;
  // 4 = 2 + 1 + 1: the refused delimiters and the missing table added nothing.
  EXPECT_EQ(Run({"sql", Db(), "SELECT count(*) AS n FROM prices", "--format", "csv"}).out, "n\r\n4\r\n");
}

TEST_F(WebdbProgram, ImportThroughPostgresKeepsTheRowsBeforeAFailingOne) {
  std::string cs;
  WEBDB_REQUIRE_PG(cs);
  const std::string t = "webdb_import_" + std::to_string(::getpid());
  ASSERT_EQ(Run({"sql", cs, "DROP TABLE IF EXISTS " + t + "; CREATE TABLE " + t + " (id INTEGER PRIMARY KEY, name TEXT)"})
                .exit_code,
            0);
  WriteFile(dir.File("pg.csv"), "id,name\n1,one\n2,two\n1,again\n3,three\n");
  const Outcome o = Run({"import", dir.File("pg.csv"), cs, t});
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_EQ(o.err.rfind("webdb: " + dir.File("pg.csv") + ", line 4: Row 3", 0), 0u) << o.err;
  // The count of 2 shows that the server kept the rows stored before the failing one.
  EXPECT_EQ(Run({"sql", cs, "SELECT count(*) AS n FROM " + t, "--format", "csv"}).out, "n\r\n2\r\n");
  EXPECT_EQ(Run({"sql", cs, "DROP TABLE " + t}).exit_code, 0);
}

}  // namespace
}  // namespace webdb
