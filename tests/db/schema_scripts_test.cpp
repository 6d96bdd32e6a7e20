// Byte-exact tests of the schema script builders for both dialects (no connection involved).
#include "webdb/db/schema_scripts.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "webdb/platform/exceptions.h"

namespace webdb::schema {
namespace {

using D = TSqlDialect;

// Counts overlapping matches too, since each search restarts one character after the previous hit
// rather than after the whole match.
size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Pins the whole SQL Server creation script: an XACT_ABORT batch, then CREATE DATABASE with a data
// file and a log file, then one sp_dboption batch per option. Every line ends in CRLF.
TEST(SchemaScripts, CreateDBIsTheWholeScript) {
  const std::string expected =
      "SET XACT_ABORT ON\r\n"
      "GO\r\n"
      "\r\n"
      "CREATE DATABASE [Sales] ON (NAME = N'Sales_dat', FILENAME = N'D:\\SQL\\Sales.mdf' , SIZE = 3, "
      "FILEGROWTH = 10%) LOG ON (NAME = N'Sales_log', FILENAME = N'D:\\SQL\\Sales_log.LDF' , SIZE = 2, "
      "FILEGROWTH = 10%)\r\n"
      "  COLLATE SQL_Latin1_General_CP1256_CI_AS\r\n"
      "GO\r\n"
      "\r\n"
      "exec sp_dboption N'Sales', N'autoclose', N'false'\r\nGO\r\n\r\n"
      "exec sp_dboption N'Sales', N'bulkcopy', N'true'\r\nGO\r\n\r\n"
      "exec sp_dboption N'Sales', N'trunc. log', N'true'\r\nGO\r\n\r\n"
      "exec sp_dboption N'Sales', N'torn page detection', N'true'\r\nGO\r\n\r\n"
      "exec sp_dboption N'Sales', N'read only', N'false'\r\nGO\r\n\r\n"
      "exec sp_dboption N'Sales', N'dbo use', N'false'\r\nGO\r\n\r\n"
      "exec sp_dboption N'Sales', N'single', N'false'\r\nGO\r\n\r\n"
      "exec sp_dboption N'Sales', N'autoshrink', N'true'\r\nGO\r\n\r\n"
      "exec sp_dboption N'Sales', N'ANSI null default', N'false'\r\nGO\r\n\r\n"
      "exec sp_dboption N'Sales', N'recursive triggers', N'false'\r\nGO\r\n\r\n"
      "exec sp_dboption N'Sales', N'ANSI nulls', N'false'\r\nGO\r\n\r\n"
      "exec sp_dboption N'Sales', N'concat null yields null', N'false'\r\nGO\r\n\r\n"
      "exec sp_dboption N'Sales', N'cursor close on commit', N'false'\r\nGO\r\n\r\n"
      "exec sp_dboption N'Sales', N'default to local cursor', N'false'\r\nGO\r\n\r\n"
      "exec sp_dboption N'Sales', N'quoted identifier', N'false'\r\nGO\r\n\r\n"
      "exec sp_dboption N'Sales', N'ANSI warnings', N'false'\r\nGO\r\n\r\n"
      "exec sp_dboption N'Sales', N'auto create statistics', N'true'\r\nGO\r\n\r\n"
      "exec sp_dboption N'Sales', N'auto update statistics', N'true'\r\nGO\r\n";
  // The path keeps its trailing separator, and the file names are appended to it as they are:
  // "D:\\SQL\\" plus "Sales.mdf" gives the FILENAME shown above.
  const std::string script = CreateDBScript("Sales", "D:\\SQL\\");
  EXPECT_EQ(script, expected);
  // 20 separators: one after SET XACT_ABORT ON, one after CREATE DATABASE, and one after each of
  // the 18 option batches.
  EXPECT_EQ(CountOf(script, "\r\nGO\r\n"), 20u);
  EXPECT_EQ(CountOf(script, "exec sp_dboption N'Sales'"), 18u);
  // Every LF is preceded by a CR exactly when the count of "\n" equals the count of "\r\n", so an
  // unpaired LF would make the two differ.
  EXPECT_EQ(CountOf(script, "\n"), CountOf(script, "\r\n"));  // no bare LF anywhere
}

// The drop is guarded by a lookup in master.dbo.sysdatabases, so the script raises nothing for a
// database that does not exist.
TEST(SchemaScripts, DeleteDB) {
  EXPECT_EQ(DeleteDBScript("Sales"),
            "IF EXISTS (SELECT name FROM master.dbo.sysdatabases WHERE name = N'Sales')\r\n"
            "  DROP DATABASE [Sales]\r\n"
            "GO\r\n"
            "\r\n");
}

// SQLite has no schemas, so the schema becomes an underscore prefix of the table name. SQL Server
// writes schema.table and falls back to dbo when the schema is empty. The index flag of a column
// plays no part in this statement.
TEST(SchemaScripts, CreateTableStatement) {
  const TColumnDefs cols{{"Id", "INTEGER NOT NULL", true}, {"Note", "VARCHAR(50) NULL", false}};
  EXPECT_EQ(CreateTableStatement(D::SQLite, "Invoice", cols, "app"),
            "Create Table app_Invoice\r\n  (Id INTEGER NOT NULL\r\n  ,Note VARCHAR(50) NULL\r\n  )");
  EXPECT_EQ(CreateTableStatement(D::SQLServer, "Invoice", cols, "app"),
            "Create Table app.Invoice\r\n  (Id INTEGER NOT NULL\r\n  ,Note VARCHAR(50) NULL\r\n  )");
  EXPECT_EQ(CreateTableStatement(D::SQLServer, "T", cols, ""),
            "Create Table dbo.T\r\n  (Id INTEGER NOT NULL\r\n  ,Note VARCHAR(50) NULL\r\n  )");
  // No columns still yields a statement, "(  )", which the back-end then rejects as a syntax
  // error.
  EXPECT_EQ(CreateTableStatement(D::SQLite, "T", {}, ""), "Create Table T\r\n  (  )");
}

// Only columns flagged for indexing get an index, in column order. A key column gets a UNIQUE
// index named PK_, any other an IX_ index. Both names carry schema_table and the column.
TEST(SchemaScripts, SQLiteIndexesFollowTheKeyRule) {
  const TColumnDefs cols{{"Id", "INTEGER", true},
                         {"InvoiceId", "INTEGER", true},
                         {"Note", "TEXT", true},
                         {"Stamp", "TEXT", false}};
  // With schema "app", InvoiceId is not the key column (the key name would be app_InvoiceId), so
  // only Id gets PK_.
  EXPECT_EQ(CreateIndexStatements(D::SQLite, "Invoice", cols, "app"),
            (std::vector<std::string>{
                "CREATE UNIQUE INDEX IF NOT EXISTS [PK_app_Invoice_Id] ON [app_Invoice]([Id] ASC)\r\n",
                "CREATE INDEX IF NOT EXISTS [IX_app_Invoice_InvoiceId] ON [app_Invoice]([InvoiceId] ASC)\r\n",
                "CREATE INDEX IF NOT EXISTS [IX_app_Invoice_Note] ON [app_Invoice]([Note] ASC)\r\n"}));
  // Without a schema, InvoiceId is the key column of Invoice.
  EXPECT_EQ(CreateIndexStatements(D::SQLite, "Invoice", cols, "")[1],
            "CREATE UNIQUE INDEX IF NOT EXISTS [PK_Invoice_InvoiceId] ON [Invoice]([InvoiceId] ASC)\r\n");
}

// A column is the key when its name, ignoring case, is "Id" or the table name plus "Id". With a
// schema, that table name carries the schema prefix, as in app_ItemId. Plural or empty names never
// match.
TEST(SchemaScripts, KeyColumnRule) {
  struct Case {
    const char* column;
    const char* table;
    const char* schema;
    bool key;
  };
  const Case cases[] = {
      {"Id", "Item", "", true},         {"ID", "Item", "", true},
      {"id", "Item", "app", true},      {"ItemId", "Item", "", true},
      {"itemID", "Item", "", true},     {"ItemId", "Item", "app", false},
      {"app_ItemId", "Item", "app", true}, {"Ids", "Item", "", false},
      {"", "Item", "", false},
  };
  // The streamed text names the failing case, since the loop hides which entry broke.
  for (const Case& c : cases) {
    EXPECT_EQ(IsKeyColumn(c.column, c.table, c.schema), c.key)
        << c.column << " in " << c.schema << "/" << c.table;
  }
}

// Id is a key name, but without the index flag no index is built in either dialect. The statement
// list is then only the CREATE TABLE.
TEST(SchemaScripts, UnindexedIdGetsNoIndex) {
  EXPECT_TRUE(CreateIndexStatements(D::SQLite, "Item", {{"Id", "INTEGER", false}}, "").empty());
  EXPECT_TRUE(CreateIndexStatements(D::SQLServer, "Item", {{"Id", "INTEGER", false}}, "").empty());
  EXPECT_EQ(CreateTableStatements(D::SQLite, "Item", {{"Id", "INTEGER", false}}, "").size(), 1u);
}

// SQL Server index statements are wrapped in an IF NOT EXISTS check against sys.indexes, which
// matches the IF NOT EXISTS clause of the SQLite form. The index names are the same in both
// dialects.
TEST(SchemaScripts, SQLServerIndexesAreGuardedAndNamedAsOnSQLite) {
  const TColumnDefs cols{{"Id", "INT", true}, {"Stamp", "DATETIME", true}};
  EXPECT_EQ(CreateIndexStatements(D::SQLServer, "Item", cols, ""),
            (std::vector<std::string>{
                "IF NOT EXISTS (SELECT name FROM sys.indexes WHERE object_id = OBJECT_ID(N'[dbo].[Item]') "
                "AND name = N'PK_Item_Id')\r\n"
                "  CREATE UNIQUE INDEX [PK_Item_Id] ON [dbo].[Item]([Id] ASC)\r\n",
                "IF NOT EXISTS (SELECT name FROM sys.indexes WHERE object_id = OBJECT_ID(N'[dbo].[Item]') "
                "AND name = N'IX_Item_Stamp')\r\n"
                "  CREATE INDEX [IX_Item_Stamp] ON [dbo].[Item]([Stamp] ASC)\r\n"}));
  // Schema "app" with column app_InvoiceId satisfies the schema form of the key rule, so the index
  // is UNIQUE and named PK_app_Invoice_app_InvoiceId.
  EXPECT_EQ(CreateIndexStatements(D::SQLServer, "Invoice", {{"app_InvoiceId", "INT", true}}, "app"),
            (std::vector<std::string>{
                "IF NOT EXISTS (SELECT name FROM sys.indexes WHERE object_id = OBJECT_ID(N'[app].[Invoice]') "
                "AND name = N'PK_app_Invoice_app_InvoiceId')\r\n"
                "  CREATE UNIQUE INDEX [PK_app_Invoice_app_InvoiceId] ON [app].[Invoice]([app_InvoiceId] ASC)\r\n"}));
  // Three statements: the table, then one index for each of the two flagged columns, with the
  // table statement first.
  const auto all = CreateTableStatements(D::SQLServer, "Item", cols, "");
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0], CreateTableStatement(D::SQLServer, "Item", cols, ""));
}

// The name is pasted inside a quoted literal in both dialects, which is why names holding quotes
// are refused further down. SQLite looks up the prefixed name in sqlite_master.
TEST(SchemaScripts, ExistsTable) {
  EXPECT_EQ(ExistsTableQuery(D::SQLServer, "T", ""),
            "SELECT * FROM dbo.sysobjects WHERE id = OBJECT_ID(N'[dbo].[T]') AND xtype = N'U'\r\n");
  EXPECT_EQ(ExistsTableQuery(D::SQLServer, "T", "app"),
            "SELECT * FROM dbo.sysobjects WHERE id = OBJECT_ID(N'[app].[T]') AND xtype = N'U'\r\n");
  EXPECT_EQ(ExistsTableQuery(D::SQLite, "T", ""),
            "SELECT name FROM sqlite_master WHERE type='table' AND name='T'\r\n");
  EXPECT_EQ(ExistsTableQuery(D::SQLite, "T", "app"),
            "SELECT name FROM sqlite_master WHERE type='table' AND name='app_T'\r\n");
}

// Both dialects drop only if the table exists, so deleting a missing table succeeds.
TEST(SchemaScripts, DeleteTable) {
  EXPECT_EQ(DeleteTableScript(D::SQLServer, "T", ""),
            "If Exists(Select * From sysobjects Where Id = object_id(N'dbo.T'))\r\n  Drop Table dbo.T\r\n");
  EXPECT_EQ(DeleteTableScript(D::SQLServer, "T", "app"),
            "If Exists(Select * From sysobjects Where Id = object_id(N'app.T'))\r\n  Drop Table app.T\r\n");
  EXPECT_EQ(DeleteTableScript(D::SQLite, "T", ""), "Drop Table If Exists T\r\n");
  EXPECT_EQ(DeleteTableScript(D::SQLite, "T", "app"), "Drop Table If Exists app_T\r\n");
}

// Each column gets its own Alter Table followed by a Go separator, so one failing column does not
// hide the others. The SQLite form keeps two blanks where SQL Server breaks the line. No columns
// gives an empty script.
TEST(SchemaScripts, AddColsOneBatchPerColumn) {
  const TColumnDefs cols{{"Note", "VARCHAR(200) NULL", true}, {"Qty", "INT", false}};
  EXPECT_EQ(AddColsScript(D::SQLite, "T", cols, ""),
            "Alter Table T  Add Note VARCHAR(200) NULL\r\nGo\r\n"
            "Alter Table T  Add Qty INT\r\nGo\r\n");
  EXPECT_EQ(AddColsScript(D::SQLite, "T", cols, "app"),
            "Alter Table app_T  Add Note VARCHAR(200) NULL\r\nGo\r\n"
            "Alter Table app_T  Add Qty INT\r\nGo\r\n");
  EXPECT_EQ(AddColsScript(D::SQLServer, "T", cols, ""),
            "Alter Table dbo.T\r\n  Add Note VARCHAR(200) NULL\r\nGo\r\n"
            "Alter Table dbo.T\r\n  Add Qty INT\r\nGo\r\n");
  EXPECT_EQ(AddColsScript(D::SQLServer, "T", {}, ""), "");
}

// ".sdb" is appended only when the name itself has no extension. The folder is prefixed unchanged,
// separator included.
TEST(SchemaScripts, SQLiteDBFileName) {
  EXPECT_EQ(SQLiteDBFileName("shop", "C:\\Data\\"), "C:\\Data\\shop.sdb");
  EXPECT_EQ(SQLiteDBFileName("shop.db", "C:\\Data\\"), "C:\\Data\\shop.db");
  EXPECT_EQ(SQLiteDBFileName("shop", "/data/"), "/data/shop.sdb");
  // The extension test looks at the name alone, so the dot in "/data.d/" does not count.
  EXPECT_EQ(SQLiteDBFileName("shop", "/data.d/"), "/data.d/shop.sdb");  // a dot in a folder is no extension
  EXPECT_EQ(SQLiteDBFileName("shop.sdb", ""), "shop.sdb");
}

// Every builder of a script refuses what the TDB operation that runs it refuses, so that a
// printed script is never one that an operation would refuse to run.
TEST(SchemaScripts, BuildersRefuseNamesThatAreNotPlainIdentifiers) {
  // A blank makes "a b" not a plain identifier.
  const TColumnDefs bad_name{{"a b", "INT", false}};
  // "--" opens a comment, which column types may not hold.
  const TColumnDefs bad_type{{"a", "INT -- x", false}};
  struct Case {
    std::function<void()> build;
    const char* message;
  };
  // Each message names the TDB operation that runs the builder, not the builder itself. The index
  // builder reports CreateTable and the file-name builder reports DeleteDB. Control characters
  // show as \xNN escapes.
  const std::vector<Case> cases{
      {[] { (void)CreateDBScript("S'x", "/p/"); },
       "DB_U.TDB.CreateDB: invalid database name 'S'x'"},
      {[] { (void)CreateDBScript("S", "/p\n/"); }, "DB_U.TDB.CreateDB: invalid path '/p\\x0A/'"},
      {[] { (void)DeleteDBScript("S;"); }, "DB_U.TDB.DeleteDB: invalid database name 'S;'"},
      {[&] { (void)CreateTableStatement(D::SQLite, "T", bad_name, ""); },
       "DB_U.TDB.CreateTable: invalid column name 'a b'"},
      {[&] { (void)CreateIndexStatements(D::SQLServer, "T", bad_type, ""); },
       "DB_U.TDB.CreateTable: invalid column type 'INT -- x' of column a (no ';', comment or "
       "control character)"},
      {[] { (void)CreateTableStatements(D::SQLite, "T", {}, "s-1"); },
       "DB_U.TDB.CreateTable: invalid schema name 's-1'"},
      {[] { (void)ExistsTableQuery(D::SQLServer, "T'", ""); },
       "DB_U.TDB.ExistsTable: invalid table name 'T''"},
      {[] { (void)DeleteTableScript(D::SQLite, "T/*", ""); },
       "DB_U.TDB.DeleteTable: invalid table name 'T/*'"},
      {[&] { (void)AddColsScript(D::SQLServer, "T", bad_type, ""); },
       "DB_U.TDB.AddCols: invalid column type 'INT -- x' of column a (no ';', comment or control "
       "character)"},
      {[] { (void)SQLiteDBFileName("a/b", "/data/"); },
       "DB_U.TDB.DeleteDB: invalid database name 'a/b'"},
      {[] { (void)SQLiteDBFileName("", "/data/"); }, "DB_U.TDB.DeleteDB: invalid database name ''"},
  };
  // try/catch rather than EXPECT_THAT, so that a builder which returns is reported with the
  // message it should have raised. An exception of any other type escapes the loop and fails the
  // test.
  for (const Case& c : cases) {
    try {
      c.build();
      ADD_FAILURE() << "built: " << c.message;
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  // What plain identifiers and types may hold stays as it stands.
  EXPECT_EQ(AddColsScript(D::SQLite, "Tab_1",
                          {{"Größe$#@", "VARCHAR(5) DEFAULT 'a, (b)' NOT NULL", false}}, "s.x"),
            "Alter Table s.x_Tab_1  Add Größe$#@ VARCHAR(5) DEFAULT 'a, (b)' NOT NULL\r\nGo\r\n");
  // Blanks and hyphens stay allowed in database names, as the schema "s.x" and the column
  // "Größe$#@" passed just above. Only names such as "a/b" or an empty name are refused.
  EXPECT_EQ(SQLiteDBFileName("my shop-1", "/data/"), "/data/my shop-1.sdb");
}

} // namespace
} // namespace webdb::schema
