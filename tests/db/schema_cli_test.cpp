// The `webdb schema` subcommand, run as a program: printed scripts byte for byte, real SQLite
// runs with exit codes, and refused arguments.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "webdb/db/schema_scripts.h"

namespace webdb {
namespace {

namespace fs = std::filesystem;

// exit_code is the program's exit status, or -1 when it did not exit normally; out and err hold
// its captured standard output and standard error.
struct Outcome {
  int exit_code;
  std::string out;
  std::string err;
};

std::string ReadAll(const fs::path& file) {
  // Binary mode keeps the \r\n line ends of printed scripts byte for byte.
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class SchemaCli : public ::testing::Test {
protected:
  void SetUp() override {
    program_ = fs::path(WEBDB_BINARY_DIR) / "webdb";
    // WEBDB_BINARY_DIR comes from the build, and tests skip rather than fail when the program is
    // not there.
    if (!fs::exists(program_)) GTEST_SKIP() << "the webdb program is not built: " << program_;
    dir_ = tmp_.Path();
  }

  // Runs `webdb schema ARGS…`; every argument is passed as one word.
  Outcome Schema(const std::vector<std::string>& args) {
    // Each word is wrapped in single quotes and an inner quote becomes '\'' (close, escaped quote,
    // reopen), so the shell passes text like nope' UNION … as one argument with no expansion.
    std::string cmd = "'" + program_.string() + "' schema";
    for (const std::string& a : args) {
      std::string quoted;
      for (char c : a) quoted += (c == '\'') ? std::string("'\\''") : std::string(1, c);
      cmd += " '" + quoted + "'";
    }
    const fs::path out = dir_ / "out", err = dir_ / "err";
    // Both streams go to files in the temporary folder, and each call overwrites the output of the
    // previous one.
    cmd += " >'" + out.string() + "' 2>'" + err.string() + "'";
    const int status = std::system(cmd.c_str());
    // std::system returns a wait status, so WIFEXITED and WEXITSTATUS are needed to get the real
    // exit code; a run ended by a signal is reported as -1.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadAll(out), ReadAll(err)};
  }

  test::TempDir tmp_;
  fs::path program_;
  fs::path dir_;
};

TEST_F(SchemaCli, PrintOnlyWritesTheScriptsBytes) {
  // "-" names no database, so --print-only with --dialect is required. Id carries the trailing !
  // and gets the unique index PK_app_Invoice_Id, while Note gets none. On sqlite the schema
  // becomes a name prefix: app_Invoice.
  Outcome r = Schema({"-", "create-table", "Invoice", "Id=INTEGER NOT NULL!", "Note=TEXT", "--schema", "app",
                      "--print-only", "--dialect", "sqlite"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "Create Table app_Invoice\r\n  (Id INTEGER NOT NULL\r\n  ,Note TEXT\r\n  )\r\nGo\r\n"
            "CREATE UNIQUE INDEX IF NOT EXISTS [PK_app_Invoice_Id] ON [app_Invoice]([Id] ASC)\r\n");

  r = Schema({"-", "create-db", "Sales", "--path", "/srv/sql/", "--print-only", "--dialect", "mssql"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The expected text comes from the library's own script builder, so this only checks that the
  // program prints that script unchanged.
  EXPECT_EQ(r.out, schema::CreateDBScript("Sales", "/srv/sql/"));

  r = Schema({"-", "add-cols", "T", "A=INT", "B=TEXT!", "--print-only", "--dialect", "mssql"});
  // On mssql with no --schema the table is dbo.T. The ! after TEXT adds nothing to an added
  // column, and each column gets its own Alter statement ending in Go.
  EXPECT_EQ(r.out, "Alter Table dbo.T\r\n  Add A INT\r\nGo\r\nAlter Table dbo.T\r\n  Add B TEXT\r\nGo\r\n");

  r = Schema({"-", "exists", "T", "--print-only", "--dialect", "mssql"});
  EXPECT_EQ(r.out, schema::ExistsTableQuery(schema::TSqlDialect::SQLServer, "T", ""));
}

TEST_F(SchemaCli, RunsOnASQLiteFile) {
  const std::string db = (dir_ / "cli.sdb").string();
  Outcome r = Schema({db, "create-table", "Item", "Id=INTEGER!", "Stamp=TEXT!", "--schema", "s"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  r = Schema({db, "exists", "Item", "--schema", "s"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // exists prints true or false on standard output and returns exit code 0 for yes.
  EXPECT_EQ(r.out, "true\n");
  EXPECT_EQ(Schema({db, "add-cols", "Item", "Note=VARCHAR(20) NULL", "--schema", "s", "--thread"}).exit_code, 0);
  EXPECT_EQ(Schema({db, "drop-table", "Item", "--schema", "s"}).exit_code, 0);
  r = Schema({db, "exists", "Item", "--schema", "s"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "false\n");

  EXPECT_EQ(Schema({db, "create-table", "Old", "Id=INTEGER"}).exit_code, 0);
  fs::copy_file(db, dir_ / "old.sdb");
  // "old" with the folder dir/ deletes dir/old.sdb, the copy made just above.
  EXPECT_EQ(Schema({db, "drop-db", "old", "--path", dir_.string() + "/"}).exit_code, 0);
  EXPECT_FALSE(fs::exists(dir_ / "old.sdb"));
}

// exists answers 0 for yes and 1 for no, so a failure to find out is 2: an unreadable
// database, a data source that cannot connect, a command line that is refused.
TEST_F(SchemaCli, ExistsTellsNoFromAnError) {
  const std::string db = (dir_ / "e.sdb").string();
  ASSERT_EQ(Schema({db, "create-table", "Here", "Id=INTEGER"}).exit_code, 0);
  // 4096 bytes of 'x' are not a SQLite database, so opening this file must fail.
  std::ofstream(dir_ / "junk.sdb", std::ios::binary) << std::string(4096, 'x');
  struct Case {
    std::vector<std::string> args;
    int exit_code;
  };
  for (const Case& c : std::vector<Case>{
           {{db, "exists", "Here"}, 0},
           {{db, "exists", "Gone"}, 1},
           {{(dir_ / "junk.sdb").string(), "exists", "Here"}, 2},
           {{"Driver={No Such Driver};Database=x", "exists", "Here"}, 2},
           {{db, "exists"}, 2},
           {{db, "exists", "Here", "--bogus"}, 2},
           {{db, "exists", "Here", "Extra"}, 2},
           // Other actions keep 1 for every failure.
           {{db, "drop-table"}, 1},
       }) {
    const Outcome r = Schema(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args[1] << " " << r.err;
    // Error messages start with "webdb: " for failures coded above 1, and for lines missing the
    // name.
    if (c.exit_code > 1 || c.args.size() < 3) {
      EXPECT_EQ(r.err.rfind("webdb: ", 0), 0u) << r.err;
    }
  }
}

// --path is a folder: the program puts a separator between it and the name when it has none,
// and says so when there was nothing to delete (still exit code 0: the database is gone).
TEST_F(SchemaCli, DropDBJoinsFolderAndNameAndSaysWhenNothingWasThere) {
  const std::string db = (dir_ / "cli.sdb").string();
  ASSERT_EQ(Schema({db, "create-table", "T", "Id=INTEGER"}).exit_code, 0);
  fs::create_directory(dir_ / "data");
  fs::copy_file(db, dir_ / "data" / "shop.sdb");
  fs::copy_file(db, dir_ / "datashop.sdb");  // what Path + Name run together would name

  Outcome r = Schema({db, "drop-db", "shop", "--path", (dir_ / "data").string()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // A successful drop prints nothing on standard error.
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(fs::exists(dir_ / "data" / "shop.sdb"));
  // Only the file inside the folder is deleted; the file named by running folder and name together
  // is untouched.
  EXPECT_TRUE(fs::exists(dir_ / "datashop.sdb"));

  r = Schema({db, "drop-db", "shop", "--path", (dir_ / "data").string()});
  // The database is already gone, so the run still counts as success and only reports on standard
  // error that there was nothing to delete.
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "webdb: nothing to delete: " + (dir_ / "data" / "shop.sdb").string() +
                       " does not exist\n");

  r = Schema(
      {"-", "drop-db", "shop", "--path", "/srv/data", "--print-only", "--dialect", "sqlite"});
  // With the sqlite dialect, print-only prints no script; it says which file would be deleted,
  // with the separator added between /srv/data and the name.
  EXPECT_EQ(r.err,
            "webdb: drop-db on sqlite runs no SQL; it deletes the file /srv/data/shop.sdb\n");
}

// Names pasted into SQL and files that are no database: refused with the reason, exit code
// 1 (2 for exists, whose 1 means "no"), nothing dropped or deleted.
TEST_F(SchemaCli, HostileNamesAndFilesAreRefused) {
  const std::string db = (dir_ / "cli.sdb").string();
  ASSERT_EQ(Schema({db, "create-table", "victim", "Id=INTEGER"}).exit_code, 0);
  fs::create_directory(dir_ / "sub");
  std::ofstream(dir_ / "victim.txt") << "precious";

  Outcome r = Schema({db, "drop-table", "nope; DROP TABLE victim"});
  EXPECT_EQ(r.exit_code, 1);
  // A name that is not a plain table name is refused before any SQL runs, and the message names
  // the refusing call and quotes the name.
  EXPECT_EQ(r.err, "webdb: DB_U.TDB.DeleteTable: invalid table name 'nope; DROP TABLE victim'\n");
  r = Schema({db, "exists", "nope' UNION SELECT name FROM sqlite_master WHERE '1'='1"});
  EXPECT_EQ(r.exit_code, 2);  // refused: neither yes nor no
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("DB_U.TDB.ExistsTable: invalid table name 'nope' UNION"), std::string::npos)
      << r.err;
  r = Schema({"-", "drop-table", "a;b", "--print-only", "--dialect", "mssql"});
  EXPECT_EQ(r.exit_code, 1);
  // Print-only mode also checks the name, and prints nothing when it refuses.
  EXPECT_EQ(r.out, "");

  // A name that climbs out of the folder with ".." is refused outright.
  r = Schema({db, "drop-db", "../victim.txt", "--path", (dir_ / "sub").string() + "/"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "webdb: DB_U.TDB.DeleteDB: invalid database name '../victim.txt'\n");
  r = Schema({db, "drop-db", "victim.txt", "--path", dir_.string()});
  EXPECT_EQ(r.exit_code, 1);
  // A file that exists but is not a SQLite database is not deleted, and the message says why.
  EXPECT_EQ(r.err, "webdb: DB_U.TDB.DeleteDB: " + (dir_ / "victim.txt").string() +
                       " is not a SQLite database; it was not deleted\n");
  EXPECT_TRUE(fs::exists(dir_ / "victim.txt"));

  r = Schema({db, "exists", "victim"});
  // None of the refused commands dropped the victim table.
  EXPECT_EQ(r.out, "true\n");
}

TEST_F(SchemaCli, RefusesWhatCannotRun) {
  const std::string db = (dir_ / "cli.sdb").string();
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // Each case fails before any change, with a non-zero exit code and a message containing the
  // given text; create-db on a SQLite file fails inside the library rather than in argument
  // parsing.
  const std::vector<Case> cases{
      {{"-", "exists", "T", "--print-only"}, "--dialect"},
      {{"-", "exists", "T"}, "--print-only"},
      {{db, "create-table", "T", "NoType"}, "NAME=TYPE"},
      {{db, "create-table", "T"}, "at least one column"},
      {{db, "exists"}, "needs a name"},
      {{db, "drop-table", "T", "extra"}, "one name"},
      {{db, "create-db", "Sales", "--path", "/x/"}, "DB_U.TDB.CreateDB: Connection type not declared!"},
      {{db, "create-table", "T", "Id=INTEGER", "Id=INTEGER"}, "duplicate column name"},
  };
  for (const Case& c : cases) {
    const Outcome r = Schema(c.args);
    EXPECT_NE(r.exit_code, 0) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

} // namespace
} // namespace webdb
