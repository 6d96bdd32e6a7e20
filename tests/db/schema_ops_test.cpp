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
  // A quote in a name breaks the query; the back-end says so.
  EXPECT_THAT([&] { db_.ExistsTable("it's"); }, ThrowsMessage<std::exception>(HasSubstr("near \"s\": syntax error")));
}

TEST_F(SQLiteSchema, DeleteDBRemovesOnlyTheNamedFile) {
  const std::string path = Slash(dir_);
  Touch(dir_.File("shop.sdb"));
  Touch(dir_.File("shop"));  // same stem, no extension: not the database file
  Touch(dir_.File("shop.db"));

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
