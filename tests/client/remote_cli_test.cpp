// The webdb program on a remote target, end to end: the same commands on a local file and on a
// database served over loopback print the same output (SQL scripts with Go lines, parameters,
// every format, --thread, CSV import, schema), and remote failures report the server's text.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/command_host.h"
#include "support/program.h"
#include "support/temp_dir.h"

namespace webdb {
namespace {

class RemoteProgram : public ::testing::Test {
protected:
  void SetUp() override {
    if (!std::filesystem::exists(testing::WebdbProgram()))
      GTEST_SKIP() << "the webdb program is not built";
  }
  testing::ProgramOutcome Run(const std::vector<std::string>& args, const std::string& input = "") {
    return testing::RunWebdb(dir.Path(), args, input);
  }
  // The remote target of a file the in-test host opens by its absolute path.
  [[nodiscard]] std::string RemoteTarget(const std::string& file) const {
    return "webdb://127.0.0.1:" + std::to_string(host.Port()) + "/" + file;
  }

  test::TempDir dir;
  test::CommandHost host;
};

TEST_F(RemoteProgram, EveryCommandPrintsWhatItPrintsLocally) {
  std::ofstream(dir.File("fruit.csv"), std::ios::binary)
      << "id,name,price\r\n20,\"kiwi, gold\",2.50\r\n21,,\r\n22,\"\",0\r\n";
  std::ofstream(dir.File("script.sql"), std::ios::binary)
      << "CREATE TABLE fruit (id INTEGER PRIMARY KEY, name TEXT, price NUMERIC)\nGo\n"
         "--<Command> dropped\n"
         "INSERT INTO fruit VALUES (1, 'apple', 1.5), (2, 'pear, \"green\"', NULL);\n"
         "SELECT COUNT(*) AS n FROM fruit\n";
  // Each case runs in order on both databases; "T" stands for the target.
  struct Case {
    std::vector<std::string> args;
    std::string input;
  };
  const std::vector<Case> cases{
      {{"sql", "T", "-f", dir.File("script.sql")}, ""},
      {{"sql", "T", "INSERT INTO fruit VALUES (?, ?, ?)", "-p", "10", "-p", "fig", "-p", "3"}, ""},
      {{"sql", "T", "SELECT * FROM fruit WHERE id >= ? ORDER BY id", "-p", "2"}, ""},
      {{"sql", "T", "SELECT * FROM fruit WHERE id >= ? ORDER BY id", "-p", "2", "--thread"}, ""},
      {{"sql", "T", "--format", "csv"}, "SELECT name, price FROM fruit ORDER BY id"},
      {{"sql", "T", "SELECT * FROM fruit WHERE id = 2", "--format", "json"}, ""},
      {{"sql", "T", "SELECT 1 AS one; INSERT INTO fruit (id) VALUES (5);\nSELECT 'a;b' AS two"},
       ""},
      {{"sql", "T", "SELECT * FROM fruit WHERE 1 = 2"}, ""},
      {{"import", dir.File("fruit.csv"), "T", "fruit"}, ""},
      {{"sql", "T", "SELECT * FROM fruit ORDER BY id", "--format", "json"}, ""},
      {{"schema", "T", "exists", "fruit"}, ""},
      {{"schema", "T", "create-table", "items", "id=INTEGER!", "label=TEXT"}, ""},
      {{"schema", "T", "add-cols", "items", "price=NUMERIC"}, ""},
      {{"sql", "T", "PRAGMA table_info(items)", "--format", "csv"}, ""},
      {{"schema", "T", "drop-table", "items", "--thread"}, ""},
      {{"schema", "T", "exists", "items"}, ""},
  };
  const std::string local = dir.File("local.db");
  const std::string remote = RemoteTarget(dir.File("remote.db"));
  for (const Case& c : cases) {
    std::vector<std::string> on_local = c.args, on_remote = c.args;
    for (size_t i = 0; i < c.args.size(); ++i)
      if (c.args[i] == "T") {
        on_local[i] = local;
        on_remote[i] = remote;
      }
    const testing::ProgramOutcome want = Run(on_local, c.input);
    const testing::ProgramOutcome got = Run(on_remote, c.input);
    const std::string what = c.args[0] + " " + c.args.back();
    EXPECT_EQ(got.exit_code, want.exit_code) << what << "\n" << got.err;
    EXPECT_EQ(got.out, want.out) << what;
    EXPECT_EQ(got.err, want.err) << what;
  }
}

TEST_F(RemoteProgram, RemoteFailuresNameTheirPlaceAndTheServersText) {
  const std::string remote = RemoteTarget(dir.File("remote.db"));
  testing::ProgramOutcome o = Run({"sql", remote, "SELECT 1 AS a;\n\nSELECT * FROM missing"});
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_EQ(o.out, "a\n-\n1\n");
  EXPECT_EQ(o.err.rfind("webdb: batch 1, line 3: ", 0), 0u) << o.err;
  EXPECT_NE(o.err.find("no such table: missing"), std::string::npos) << o.err;
  // Parameters bind to one statement of a batch.
  o = Run({"sql", remote, "SELECT ?; SELECT ?", "-p", "1", "-p", "2"});
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_NE(o.err.find("parameters (-p) on a remote target"), std::string::npos) << o.err;
  // A table the server cannot read: nothing imported, its text shown.
  std::ofstream(dir.File("x.csv")) << "a\n1\n";
  o = Run({"import", dir.File("x.csv"), remote, "nowhere"});
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_NE(o.err.find("no such table: nowhere"), std::string::npos) << o.err;
  // Malformed targets and a refused database.
  for (const std::string& bad : {std::string("webdb://127.0.0.1:0/x.db"), std::string("webdb:///x.db"),
                                 std::string("webdb://127.0.0.1:5/"), std::string("webdb://h:x/d")}) {
    o = Run({"sql", bad, "SELECT 1"});
    EXPECT_EQ(o.exit_code, 1) << bad;
    EXPECT_NE(o.err.find("webdb://HOST[:PORT]/NAME"), std::string::npos) << o.err;
  }
  o = Run({"sql", "Host=127.0.0.1;Port=" + std::to_string(host.Port()) +
                      ";Data Source=nowhere;Initial Catalog=x;Password=hush;Persist Security "
                      "Info=True",
           "SELECT 1"});
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_EQ(o.err.rfind("webdb: Cannot connect: ", 0), 0u) << o.err;
  EXPECT_EQ(o.err.find("hush"), std::string::npos) << o.err;
}

}  // namespace
}  // namespace webdb
