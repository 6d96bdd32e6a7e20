// The webdb program keeps values as they are on their way out and in: CSV tells an empty
// text from NULL, JSON always parses, a CSV header with a byte-order mark or with names the
// table lacks, text that is not UTF-8, and a TARGET that is a connection string.
#include <sqlite3.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "db_fixture.h"
#include "support/program.h"

namespace webdb {
namespace {

using Outcome = testing::ProgramOutcome;

// The file is written in binary mode, so bytes such as a byte-order mark, CRLF or invalid UTF-8
// reach the file as given.
void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class WebdbValues : public ::testing::Test {
protected:
  void SetUp() override {
    // A missing binary skips each test instead of failing it.
    if (!std::filesystem::exists(exe))
      GTEST_SKIP() << exe << " is not built (build target webdb first)";
  }
  // Runs webdb with args in the temporary directory, capturing its output and exit code.
  Outcome Run(const std::vector<std::string>& args) { return testing::RunWebdb(dir.Path(), args); }

  // Runs a query with CSV output and returns only standard output; the exit code is not checked.
  std::string Csv(const std::string& sql) { return Run({"sql", Db(), sql, "--format", "csv"}).out; }
  std::string Db() const { return dir.File("values.db"); }

  const std::string exe = std::string(WEBDB_BINARY_DIR) + "/webdb";
  testing::TempDir dir;
};

TEST_F(WebdbValues, CsvTellsAnEmptyTextFromNullBothWays) {
  ASSERT_EQ(Run({"sql", Db(), "CREATE TABLE a (id INTEGER, s TEXT, ok BOOLEAN)"}).exit_code, 0);
  ASSERT_EQ(Run({"sql", Db(), "CREATE TABLE b (id INTEGER, s TEXT, ok BOOLEAN)"}).exit_code, 0);
  ASSERT_EQ(
      Run({"sql", Db(), "INSERT INTO a VALUES (1, '', 1), (2, NULL, 0), (3, 'x', NULL)"}).exit_code,
      0);
  const std::string out = Csv("SELECT * FROM a ORDER BY id");
  // An empty text is written as "" and NULL as an empty field. Booleans are written as true and
  // false, and each line, the header included, ends in CRLF.
  EXPECT_EQ(out, "id,s,ok\r\n1,\"\",true\r\n2,,false\r\n3,x,\r\n");
  WriteFile(dir.File("a.csv"), out);
  // The CSV that was just exported is imported into b, so both directions are tested.
  const Outcome o = Run({"import", dir.File("a.csv"), Db(), "b"});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  // Row 1 is an empty string, not NULL. In row 2, NULL = '' gives NULL, which prints as an empty
  // field, and in row 3 the NULL boolean does the same.
  EXPECT_EQ(Csv("SELECT id, s IS NULL AS null_s, s = '' AS empty_s, ok FROM b ORDER BY id"),
            "id,null_s,empty_s,ok\r\n1,0,1,true\r\n2,1,,false\r\n3,0,0,\r\n");
}

TEST_F(WebdbValues, JsonAlwaysParsesAndKeepsNumbersExact) {
  {
    // A file in UTF-8 holds text bytes as they were written, valid or not.
    sqlite3* raw = nullptr;
    // The file is made with sqlite3 itself, so it can hold text bytes that webdb would not write.
    ASSERT_EQ(sqlite3_open(Db().c_str(), &raw), SQLITE_OK);
    // The inserted values include a text with an invalid byte, made through CAST, and an integer
    // one more than 2^53, which a double cannot hold exactly. They also include the lowest int64,
    // 1e300, and text with a quote, a backslash and control characters.
    ASSERT_EQ(
        sqlite3_exec(
            raw,
            "PRAGMA encoding = 'UTF-8'; CREATE TABLE j (b BLOB, s TEXT, big INTEGER, r REAL, ok "
            "BOOLEAN);"
            "INSERT INTO j VALUES (x'00ff10', CAST(x'61ff62' AS TEXT), 9007199254740993, 0.1, 1),"
            "(x'', 'q\"\\' || char(1) || char(127), -9223372036854775808, 1e300, 0);",
            nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(raw);
  }
  const Outcome o = Run({"sql", Db(), "SELECT * FROM j", "--format", "json"});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  nlohmann::json rows;
  // Output stays valid JSON even when the stored text is not valid UTF-8.
  ASSERT_NO_THROW(rows = nlohmann::json::parse(o.out)) << o.out;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["b"], "AP8Q");  // base64
  // The invalid byte comes back as U+FFFD, the bytes EF BF BD, and the letters on both sides are
  // kept.
  EXPECT_EQ(rows[0]["s"],
            "a\xEF\xBF\xBD"
            "b");
  // The value is read back as an int64, so it matches only if the output did not round it through
  // a double.
  EXPECT_EQ(rows[0]["big"].get<int64_t>(), 9007199254740993);
  EXPECT_EQ(rows[0]["r"].get<double>(), 0.1);
  EXPECT_EQ(rows[0]["ok"], true);
  EXPECT_EQ(rows[1]["b"], "");
  // The quote, the backslash and the control characters are escaped in the output and come back
  // unchanged after parsing.
  EXPECT_EQ(rows[1]["s"], "q\"\\\x01\x7F");
  EXPECT_EQ(rows[1]["big"].get<int64_t>(), INT64_MIN);
  EXPECT_EQ(rows[1]["r"].get<double>(), 1e300);
  EXPECT_EQ(rows[1]["ok"], false);
  // The number of replaced bytes is reported on standard error, while the exit code stays 0.
  EXPECT_NE(o.err.find("1 bytes that are not UTF-8 were written as U+FFFD"), std::string::npos)
      << o.err;
}

TEST_F(WebdbValues, ImportSkipsAByteOrderMarkAndNamesHeaderFieldsTheTableLacks) {
  ASSERT_EQ(Run({"sql", Db(), "CREATE TABLE t (id INTEGER, name TEXT)"}).exit_code, 0);
  // The byte-order mark comes before the header, so the first field name must still be read as id.
  WriteFile(dir.File("bom.csv"), "\xEF\xBB\xBFid,name\r\n1,one\r\n");
  Outcome o = Run({"import", dir.File("bom.csv"), Db(), "t"});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  WriteFile(dir.File("bom_extra.csv"), "\xEF\xBB\xBFid,other\r\n2,two\r\n");
  // With --just-existing-fields, the field "other" is skipped with a warning and the row is
  // imported with its name left NULL.
  o = Run({"import", dir.File("bom_extra.csv"), Db(), "t", "--just-existing-fields"});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(o.err, "webdb: warning: table t has no field other; these CSV fields are skipped\n");
  EXPECT_EQ(Csv("SELECT id, name FROM t ORDER BY id"), "id,name\r\n1,one\r\n2,\r\n");

  WriteFile(dir.File("none.csv"), "x,y\r\n3,three\r\n");
  o = Run({"import", dir.File("none.csv"), Db(), "t", "--just-existing-fields"});
  // When no field of the CSV exists in the table, the import fails with exit code 1 and adds no
  // rows, so the count stays 2.
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_EQ(o.err, "webdb: Table t has none of the CSV's fields (x, y): nothing to import\n");
  EXPECT_EQ(Csv("SELECT count(*) AS n FROM t"), "n\r\n2\r\n");
}

TEST_F(WebdbValues, TextThatIsNotUtf8FailsItsRowOrIsReplacedOnRequest) {
  ASSERT_EQ(Run({"sql", Db(), "CREATE TABLE t (id INTEGER, name TEXT)"}).exit_code, 0);
  // Data row 1 is valid, row 2 has a lone 0xFF byte and row 3 ends in a cut-off multibyte
  // sequence.
  WriteFile(dir.File("bad.csv"),
            "id,name\n1,fine\n2,ab\xFF"
            "cd\n3,x\xC3\n");
  Outcome o = Run({"import", dir.File("bad.csv"), Db(), "t"});
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_EQ(o.err, "webdb: " + dir.File("bad.csv") + ", line 3: Row 2, field 'name': text is not valid UTF-8 at byte 3\n");
  EXPECT_EQ(Csv("SELECT id FROM t"), "id\r\n1\r\n");

  ASSERT_EQ(Run({"sql", Db(), "DELETE FROM t"}).exit_code, 0);
  // With --replace-invalid, both bad values are kept with U+FFFD in place of the bad bytes, and
  // the count of replaced values is printed.
  o = Run({"import", dir.File("bad.csv"), Db(), "t", "--replace-invalid"});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(o.out, "3 rows imported\n2 values had invalid text replaced with U+FFFD\n");
  EXPECT_EQ(Csv("SELECT name FROM t ORDER BY id"),
            "name\r\nfine\r\nab\xEF\xBF\xBD"
            "cd\r\nx\xEF\xBF\xBD\r\n");
}

TEST_F(WebdbValues, ATargetThatIsAConnectionStringIsNeverAFile) {
  WriteFile(dir.File("rows.csv"), "id\n1\n");
  // Each target holds "=" pairs, so it is taken as a connection string. Connecting fails with exit
  // code 1, and the password text must not appear in any output.
  for (const std::string target : {"Server=h;Driver={No Such Driver};Pwd=s3cret",
                                   "Data Source=x;Password={s3cret}", "UID=u;PWD=s3cret;"}) {
    const Outcome o = Run({"import", dir.File("rows.csv"), target, "t"});
    EXPECT_EQ(o.exit_code, 1) << target;
    EXPECT_NE(o.err.find("webdb: Cannot connect"), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find("s3cret"), std::string::npos) << o.err;
    EXPECT_EQ(o.out, "");
  }
  // Nothing but the CSV file is in the working directory: no database file was made.
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.Path())) {
    const std::string name = e.path().filename().string();
    if (name != "rows.csv")
      ADD_FAILURE() << "made " << name;
    ++files;
  }
  EXPECT_EQ(files, 1u);
  // A relative path to a file whose name holds "=" still names a SQLite file.
  EXPECT_EQ(Run({"sql", "./a=b.db", "CREATE TABLE t (id INTEGER)"}).exit_code, 0);
  EXPECT_TRUE(std::filesystem::exists(dir.File("a=b.db")));
}

}  // namespace
}  // namespace webdb
