// The schema operations on real handles: SQLite files in a temp dir, ODBC and native SQL Server
// handles whose connect fails fast (no server here), and the kind errors of every operation.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "db/schema_master_connection.h"
#include "support/temp_dir.h"
#include "webdb/db/tdb.h"
#include "webdb/platform/exceptions.h"

namespace webdb {
namespace {

namespace fs = std::filesystem;

using test::TempDir;

// The directory with a trailing separator, as the Path arguments expect it.
std::string Slash(const TempDir& dir) { return dir.Path() + "/"; }

void Touch(const std::string& file) { std::ofstream(file) << "x"; }

// A real SQLite database file with one table.
void MakeDatabase(const std::string& file) {
  TDB db = TDB::CreateSQLiteConn(file);
  db.DoSQL("CREATE TABLE t (a INTEGER)");
  TDB::Free(db);
}

std::string ReadAll(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

using ::testing::HasSubstr;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

class SQLiteSchema : public ::testing::Test {
protected:
  void SetUp() override { db_ = TDB::CreateSQLiteConn(dir_.File("test.sdb")); }
  void TearDown() override { TDB::Free(db_); }

  // name → sql of every index of a table, from sqlite_master, ordered by name.
  std::vector<std::pair<std::string, std::string>> Indexes(const std::string& table) {
    std::unique_ptr<TDataSet> ds = db_.GetSQLResult(
        "SELECT name, sql FROM sqlite_master WHERE type='index' AND tbl_name=? ORDER BY name",
        {Variant(table)});
    std::vector<std::pair<std::string, std::string>> out;
    for (ds->First(); !ds->Eof(); ds->Next()) {
      out.emplace_back(ds->FieldByName("name").AsString(), ds->FieldByName("sql").AsString());
    }
    return out;
  }
  std::vector<std::string> Columns(const std::string& table) {
    std::unique_ptr<TDataSet> ds = db_.GetSQLResult("SELECT name FROM pragma_table_info(?)", {Variant(table)});
    std::vector<std::string> out;
    for (ds->First(); !ds->Eof(); ds->Next()) out.push_back(ds->FieldByName("name").AsString());
    return out;
  }

  TempDir dir_;
  TDB db_;
};

TEST_F(SQLiteSchema, CreateTableWithSchemaPrefixAndIndexes) {
  const TColumnDefs cols{TDB::ColumnDef("Id", "INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL", true),
                         TDB::ColumnDef("InvoiceId", "INTEGER", true),
                         TDB::ColumnDef("Note", "VARCHAR(50) NULL", true),
                         TDB::ColumnDef("Stamp", "TEXT", false)};
  EXPECT_TRUE(db_.CreateTable("Invoice", cols, "app"));
  EXPECT_TRUE(db_.ExistsTable("Invoice", "app"));
  EXPECT_FALSE(db_.ExistsTable("Invoice"));
  const auto indexes = Indexes("app_Invoice");
  ASSERT_EQ(indexes.size(), 3u);
  EXPECT_EQ(indexes[0].first, "IX_app_Invoice_InvoiceId");
  EXPECT_EQ(indexes[1].first, "IX_app_Invoice_Note");
  EXPECT_EQ(indexes[2].first, "PK_app_Invoice_Id");
  EXPECT_EQ(indexes[2].second.rfind("CREATE UNIQUE INDEX", 0), 0u) << indexes[2].second;
  EXPECT_EQ(indexes[0].second.rfind("CREATE INDEX", 0), 0u) << indexes[0].second;
}

TEST_F(SQLiteSchema, KeyColumnIndexIsUniqueWithoutSchema) {
  const TColumnDefs cols{TDB::ColumnDef("InvoiceId", "INTEGER NOT NULL", true),
                         TDB::ColumnDef("Note", "TEXT", false)};
  ASSERT_TRUE(db_.CreateTable("Invoice", cols));
  const auto indexes = Indexes("Invoice");
  ASSERT_EQ(indexes.size(), 1u);
  EXPECT_EQ(indexes[0].first, "PK_Invoice_InvoiceId");
  ASSERT_TRUE(db_.DoSQL("INSERT INTO Invoice (InvoiceId, Note) VALUES (1, 'a')"));
  EXPECT_THROW(db_.DoSQL("INSERT INTO Invoice (InvoiceId, Note) VALUES (1, 'b')"), std::exception);
}

TEST_F(SQLiteSchema, AddColsExistsAndDeleteTable) {
  ASSERT_TRUE(db_.CreateTable("T", {TDB::ColumnDef("Id", "INTEGER", false)}, "s"));
  EXPECT_TRUE(db_.AddCols("T",
                          {TDB::ColumnDef("Note", "VARCHAR(200) NULL", true),
                           TDB::ColumnDef("Qty", "INT NOT NULL DEFAULT 0", false)},
                          "s"));
  EXPECT_EQ(Columns("s_T"), (std::vector<std::string>{"Id", "Note", "Qty"}));
  EXPECT_TRUE(Indexes("s_T").empty());  // AddCols makes no index

  EXPECT_TRUE(db_.DeleteTable("T", "s"));
  EXPECT_FALSE(db_.ExistsTable("T", "s"));
  EXPECT_TRUE(db_.DeleteTable("T", "s"));  // dropping a missing table is no error
}

TEST_F(SQLiteSchema, WithThreadRunsTheSameOperations) {
  ASSERT_TRUE(db_.CreateTable("W", {TDB::ColumnDef("Id", "INTEGER", true)}, "", true));
  EXPECT_TRUE(db_.ExistsTable("W", "", true));
  EXPECT_EQ(Indexes("W").size(), 1u);
  EXPECT_TRUE(db_.AddCols("W", {TDB::ColumnDef("A", "TEXT", false)}, "", true));
  EXPECT_TRUE(db_.DeleteTable("W", "", true));
  EXPECT_FALSE(db_.ExistsTable("W", "", true));
}

TEST_F(SQLiteSchema, BackEndMessagesPassThrough) {
  ASSERT_TRUE(db_.CreateTable("T", {TDB::ColumnDef("Id", "INTEGER", false)}));
  EXPECT_THAT([&] { db_.CreateTable("T", {TDB::ColumnDef("Id", "INTEGER", false)}); },
              ThrowsMessage<std::exception>(HasSubstr("already exists")));
  // No columns: the statement "Create Table E (  )" is the back-end's to reject.
  EXPECT_THAT([&] { db_.CreateTable("E", {}); }, ThrowsMessage<std::exception>(HasSubstr("syntax error")));
  EXPECT_THAT([&] { db_.AddCols("T", {TDB::ColumnDef("Id", "INTEGER", false)}); },
              ThrowsMessage<std::exception>(HasSubstr("duplicate column name")));
  // A quote in a name is refused before any SQL is built.
  EXPECT_THAT(
      [&] { db_.ExistsTable("it's"); },
      ThrowsMessage<std::exception>(StrEq("DB_U.TDB.ExistsTable: invalid table name 'it's'")));
}

// Names are pasted into the scripts, so a name that could end the statement, open a
// string or a comment, or start another statement is refused, naming the operation and the
// name, and nothing runs.
TEST_F(SQLiteSchema, NamesThatWouldChangeTheScriptAreRefused) {
  ASSERT_TRUE(db_.CreateTable("victim", {TDB::ColumnDef("Id", "INTEGER", false)}));
  const TColumnDefs ok_cols{TDB::ColumnDef("Id", "INTEGER", false)};
  struct Case {
    std::function<void()> run;
    const char* message;
  };
  const std::vector<Case> cases{
      {[&] { db_.DeleteTable("nope; DROP TABLE victim"); },
       "DB_U.TDB.DeleteTable: invalid table name 'nope; DROP TABLE victim'"},
      {[&] { db_.DeleteTable("victim", "x; DROP TABLE victim;--"); },
       "DB_U.TDB.DeleteTable: invalid schema name 'x; DROP TABLE victim;--'"},
      {[&] { db_.ExistsTable("nope' UNION SELECT name FROM sqlite_master --"); },
       "DB_U.TDB.ExistsTable: invalid table name 'nope' UNION SELECT name FROM sqlite_master --'"},
      {[&] { db_.ExistsTable("victim", "a'b"); },
       "DB_U.TDB.ExistsTable: invalid schema name 'a'b'"},
      {[&] { db_.CreateTable("[x]", ok_cols); }, "DB_U.TDB.CreateTable: invalid table name '[x]'"},
      {[&] { db_.CreateTable("x", {TDB::ColumnDef("a\"b", "INTEGER", true)}); },
       "DB_U.TDB.CreateTable: invalid column name 'a\"b'"},
      {[&] {
         db_.CreateTable("x", {TDB::ColumnDef("a", "INTEGER); DROP TABLE victim; --", false)});
       },
       "DB_U.TDB.CreateTable: invalid column type 'INTEGER); DROP TABLE victim; --' of column a "
       "(no ';', "
       "comment or control character)"},
      {[&] { db_.AddCols("victim", {TDB::ColumnDef("b", "INT /* c */", false)}); },
       "DB_U.TDB.AddCols: invalid column type 'INT /* c */' of column b (no ';', comment or "
       "control character)"},
      {[&] {
         db_.AddCols("victim", {TDB::ColumnDef("b", "INT\r\nGo\r\nDROP TABLE victim", false)});
       },
       "DB_U.TDB.AddCols: invalid column type 'INT\\x0D\\x0AGo\\x0D\\x0ADROP TABLE victim' of "
       "column b (no ';', "
       "comment or control character)"},
      {[&] { db_.AddCols("victim--", ok_cols); },
       "DB_U.TDB.AddCols: invalid table name 'victim--'"},
      {[&] { db_.AddCols("victim", {TDB::ColumnDef("two words", "INT", false)}); },
       "DB_U.TDB.AddCols: invalid column name 'two words'"},
      {[&] { db_.DeleteTable(""); }, "DB_U.TDB.DeleteTable: invalid table name ''"},
      {[&] { db_.DeleteDB("../victim.sdb", Slash(dir_)); },
       "DB_U.TDB.DeleteDB: invalid database name '../victim.sdb'"},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(c.run, ThrowsMessage<Exception>(StrEq(c.message)));
  }
  EXPECT_TRUE(db_.ExistsTable("victim"));
  EXPECT_EQ(Columns("victim"), (std::vector<std::string>{"Id"}));
  EXPECT_FALSE(db_.ExistsTable("x"));
}

// Column types keep what real types and constraints hold: blanks, parentheses, commas,
// quotes, PRIMARY KEY, DEFAULT 'x'; non-ASCII letters and "$" stay plain identifiers.
TEST_F(SQLiteSchema, TypesWithConstraintsAndUnusualPlainNamesPass) {
  const TColumnDefs cols{
      TDB::ColumnDef("Id", "INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL", true),
      TDB::ColumnDef("Price", "DECIMAL(10, 2) NOT NULL DEFAULT 0", false),
      TDB::ColumnDef("Note", "VARCHAR(50) DEFAULT 'it''s -' CHECK (Note <> '')", false),
      TDB::ColumnDef("Größe", "TEXT COLLATE NOCASE", true),
      TDB::ColumnDef("a$b", "TEXT", false)};
  ASSERT_TRUE(db_.CreateTable("Prodüct", cols, "shop"));
  EXPECT_TRUE(db_.ExistsTable("Prodüct", "shop"));
  EXPECT_EQ(Columns("shop_Prodüct"),
            (std::vector<std::string>{"Id", "Price", "Note", "Größe", "a$b"}));
  EXPECT_TRUE(db_.AddCols(
      "Prodüct", {TDB::ColumnDef("Stamp", "TEXT DEFAULT (datetime('now'))", false)}, "shop"));
  ASSERT_TRUE(db_.DoSQL("INSERT INTO shop_Prodüct (Price) VALUES (1.5)"));
  EXPECT_EQ(db_.GetSQLResult(TStrArray{"Note"}, "SELECT Note FROM shop_Prodüct").at(0).AsString(),
            "it's -");
  EXPECT_TRUE(db_.DeleteTable("Prodüct", "shop"));
}

// The same refusals hold on SQL Server handles, before any connection is tried (the driver
// named here does not exist, so anything that reached it would fail differently).
TEST(SchemaNames, SQLServerHandlesRefuseNamesBeforeConnecting) {
  TOdbcConnection conn(
      "Driver={webdb test driver that is not installed};Server=127.0.0.1;Database=Shop");
  TDB db(&conn);
  ASSERT_TRUE(db.IsSqlServer());
  struct Case {
    std::function<void()> run;
    const char* message;
  };
  const std::vector<Case> cases{
      {[&] { db.DeleteTable("nope drop table victim"); },
       "DB_U.TDB.DeleteTable: invalid table name 'nope drop table victim'"},
      {[&] { db.ExistsTable("T", "dbo]"); }, "DB_U.TDB.ExistsTable: invalid schema name 'dbo]'"},
      {[&] { db.CreateTable("T", {TDB::ColumnDef("Id", "INT; DROP TABLE victim", true)}); },
       "DB_U.TDB.CreateTable: invalid column type 'INT; DROP TABLE victim' of column Id (no ';', "
       "comment or control "
       "character)"},
      {[&] { db.AddCols("T", {TDB::ColumnDef("[x]", "INT", false)}); },
       "DB_U.TDB.AddCols: invalid column name '[x]'"},
      {[&] { db.CreateDB("Sales]; DROP DATABASE Shop; --", "/srv/"); },
       "DB_U.TDB.CreateDB: invalid database name 'Sales]; DROP DATABASE Shop; --'"},
      {[&] { db.CreateDB("Sales", "/srv/x', SIZE = 1"); },
       "DB_U.TDB.CreateDB: invalid path '/srv/x', SIZE = 1'"},
      {[&] { db.DeleteDB("Sales')\r\nDROP DATABASE Shop--", ""); },
       "DB_U.TDB.DeleteDB: invalid database name 'Sales')\\x0D\\x0ADROP DATABASE Shop--'"},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(c.run, ThrowsMessage<Exception>(StrEq(c.message)));
  }
}

TEST_F(SQLiteSchema, DeleteDBRemovesOnlyTheNamedFile) {
  const std::string path = Slash(dir_);
  MakeDatabase(dir_.File("shop.sdb"));
  MakeDatabase(dir_.File("shop"));  // same stem, no extension: not the database file
  MakeDatabase(dir_.File("shop.db"));

  EXPECT_TRUE(db_.DeleteDB("shop", path));
  EXPECT_FALSE(fs::exists(dir_.File("shop.sdb")));
  EXPECT_TRUE(fs::exists(dir_.File("shop")));
  EXPECT_TRUE(fs::exists(dir_.File("shop.db")));

  EXPECT_TRUE(db_.DeleteDB("shop.db", path));
  EXPECT_FALSE(fs::exists(dir_.File("shop.db")));

  EXPECT_TRUE(db_.DeleteDB("absent", path));
  EXPECT_TRUE(db_.DeleteDB("shop", path + "no-such-dir/"));
  EXPECT_TRUE(fs::exists(dir_.File("shop")));
}

// Only a SQLite database is deleted: a file whose header says so, or an empty file (what a
// handle that never wrote leaves; SQLite opens it as an empty database). Any other file
// raises and stays; a name with a path separator is refused before any file is looked at.
TEST_F(SQLiteSchema, DeleteDBDeletesOnlySQLiteDatabases) {
  fs::create_directory(dir_.File("sub"));
  std::ofstream(dir_.File("victim.txt")) << "precious";
  std::ofstream(dir_.File("notes.sdb")) << "SQLite format 3 - but a text file";
  std::ofstream(dir_.File("short.sdb")) << "SQLite";
  std::ofstream(dir_.File("empty.sdb")).flush();
  MakeDatabase(dir_.File("real.sdb"));

  EXPECT_THAT(
      [&] { db_.DeleteDB("../victim.txt", dir_.File("sub") + "/"); },
      ThrowsMessage<Exception>(StrEq("DB_U.TDB.DeleteDB: invalid database name '../victim.txt'")));
  EXPECT_THAT([&] { db_.DeleteDB("sub\\..\\victim.txt", Slash(dir_)); },
              ThrowsMessage<Exception>(HasSubstr("invalid database name")));
  for (const char* name : {"victim.txt", "notes", "short"}) {
    const std::string file =
        fs::path(dir_.File(name)).has_extension() ? dir_.File(name) : dir_.File(name) + ".sdb";
    EXPECT_THAT([&] { db_.DeleteDB(name, Slash(dir_)); },
                ThrowsMessage<Exception>(StrEq("DB_U.TDB.DeleteDB: " + file +
                                               " is not a SQLite database; it was not deleted")));
    EXPECT_TRUE(fs::exists(file)) << file;
  }
  EXPECT_EQ(ReadAll(dir_.File("victim.txt")), "precious");

  EXPECT_TRUE(db_.DeleteDB("empty", Slash(dir_)));
  EXPECT_FALSE(fs::exists(dir_.File("empty.sdb")));
  EXPECT_TRUE(db_.DeleteDB("real", Slash(dir_)));
  EXPECT_FALSE(fs::exists(dir_.File("real.sdb")));
  EXPECT_TRUE(db_.DeleteDB("real", Slash(dir_)));  // gone: nothing to do
}

TEST_F(SQLiteSchema, DeleteDBThatCannotDeleteIsFalse) {
  fs::create_directory(dir_.File("data.sdb"));  // a directory is never deleted
  Touch(dir_.File("data.sdb/inside"));
  EXPECT_FALSE(db_.DeleteDB("data", Slash(dir_)));
  EXPECT_TRUE(fs::exists(dir_.File("data.sdb/inside")));
}

TEST_F(SQLiteSchema, DeleteDBLeavesTheHandleWorking) {
  ASSERT_TRUE(db_.CreateTable("Keep", {TDB::ColumnDef("Id", "INTEGER", false)}));
  EXPECT_TRUE(db_.DeleteDB("other", Slash(dir_)));
  EXPECT_TRUE(db_.ExistsTable("Keep"));
}

// Every handle the schema operations do not serve gets the operation's own text.
TEST(SchemaKinds, OtherHandlesRaiseTheOperationsText) {
  TObject plain;  // stands for any object that is no local connection (remote handles too)
  TNativeConnection other_kind;
  other_kind.Params().Add("DriverID=Ora");
  TempDir dir;
  TDB sqlite = TDB::CreateSQLiteConn(dir.File("k.sdb"));
  const std::vector<TDB> handles{TDB(), TDB(&plain), TDB(&other_kind)};

  struct Op {
    const char* name;
    std::function<void(TDB&)> run;
  };
  const TColumnDefs cols{TDB::ColumnDef("Id", "INTEGER", true)};
  const std::vector<Op> ops{
      {"CreateDB", [](TDB& h) { h.CreateDB("D", "/nowhere/"); }},
      {"CreateTable", [&](TDB& h) { h.CreateTable("T", cols); }},
      {"ExistsTable", [](TDB& h) { h.ExistsTable("T"); }},
      {"DeleteDB", [&](TDB& h) { h.DeleteDB("D", Slash(dir)); }},
      {"DeleteTable", [](TDB& h) { h.DeleteTable("T"); }},
      {"AddCols", [&](TDB& h) { h.AddCols("T", cols); }},
  };
  for (const Op& op : ops) {
    const std::string expected = std::string("DB_U.TDB.") + op.name + ": Connection type not declared!";
    for (TDB h : handles) EXPECT_THAT([&] { op.run(h); }, ThrowsMessage<std::exception>(StrEq(expected)));
  }
  // CreateDB has no SQLite branch.
  EXPECT_THAT([&] { sqlite.CreateDB("D", Slash(dir)); },
              ThrowsMessage<std::exception>(StrEq("DB_U.TDB.CreateDB: Connection type not declared!")));
  TDB::Free(sqlite);
}

} // namespace
} // namespace webdb
