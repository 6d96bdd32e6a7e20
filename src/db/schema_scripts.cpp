// Builders of the schema scripts for SQLite and SQL Server; every byte here is part of the
// scripts' contract (CR LF breaks, two-blank indents, "GO"/"Go" separators, brackets).
#include "webdb/db/schema_scripts.h"

#include <array>
#include <filesystem>

#include "webdb/platform/dataset.h"  // SameText
#include "webdb/platform/exceptions.h"

namespace webdb::schema {
namespace {

// Control bytes are C0 codes and DEL; column types and paths refuse them, and error messages
// escape them.
bool IsControl(unsigned char c) {
  return c < 0x20 || c == 0x7F;
}

// A byte that may stand in an unquoted name: ASCII letters and digits, "_$#@.", and every
// byte of a non-ASCII UTF-8 character.
bool IsIdentifierByte(unsigned char c) {
  // Every byte of 0x80 or above passes unchecked, so any non-ASCII byte is accepted; quotes,
  // brackets, blanks and ';' all fail, which lets a checked name be pasted inside [..] and N'..'
  // below unchanged.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$' || c == '#' || c == '@' || c == '.' || c >= 0x80;
}

bool HasCommentStart(std::string_view text) {
  return text.find("--") != std::string_view::npos || text.find("/*") != std::string_view::npos;
}

// The text as an error message shows it: on one line, control characters as \xNN.
std::string Shown(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // Example: a tab (0x09) becomes "\x09" and LF (0x0A) becomes "\x0A": c >> 4 gives the high
    // digit and c & 15 the low one.
    if (IsControl(c)) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

// The message has the form "DB_U.TDB.CreateTable: invalid table name 'a b'". Being noreturn, a
// call can stand alone as the body of an if.
[[noreturn]] void Invalid(const char* operation, const std::string& what, std::string_view text) {
  throw Exception(std::string("DB_U.TDB.") + operation + ": invalid " + what + " '" + Shown(text) +
                  "'");
}

// An empty schema is allowed and means the default: "dbo" on SQL Server, no prefix on SQLite.
void CheckSchema(const char* operation, const std::string& Schema) {
  if (!Schema.empty())
    CheckIdentifier(operation, "schema", Schema);
}

std::string OwnerOrDbo(const std::string& Schema) { return Schema.empty() ? "dbo" : Schema; }

// The SQLite prefix of a schema: "Schema_", or nothing for an empty schema.
std::string Prefix(const std::string& Schema) { return Schema.empty() ? "" : Schema + "_"; }

// The option texts of CreateDB, in the order they are set; each closes the database name.
constexpr std::array<const char*, 18> kDatabaseOptions = {
    "', N'autoclose', N'false'",
    "', N'bulkcopy', N'true'",
    "', N'trunc. log', N'true'",
    "', N'torn page detection', N'true'",
    "', N'read only', N'false'",
    "', N'dbo use', N'false'",
    "', N'single', N'false'",
    "', N'autoshrink', N'true'",
    "', N'ANSI null default', N'false'",
    "', N'recursive triggers', N'false'",
    "', N'ANSI nulls', N'false'",
    "', N'concat null yields null', N'false'",
    "', N'cursor close on commit', N'false'",
    "', N'default to local cursor', N'false'",
    "', N'quoted identifier', N'false'",
    "', N'ANSI warnings', N'false'",
    "', N'auto create statistics', N'true'",
    "', N'auto update statistics', N'true'",
};

} // namespace

void CheckIdentifier(const char* operation, const char* kind, std::string_view name) {
  // Starts false for an empty name, so "" is rejected. The loop stops at the first refused byte.
  bool plain = !name.empty();
  for (size_t i = 0; plain && i < name.size(); ++i)
    plain = IsIdentifierByte(static_cast<unsigned char>(name[i]));
  if (!plain)
    Invalid(operation, std::string(kind) + " name", name);
}

// Names follow the identifier rule. Types may hold blanks, parentheses and commas (e.g.
// "varchar(50) NOT NULL") but no ';', comment start or control byte, because they are pasted into
// the statement as written.
void CheckColumns(const char* operation, const TColumnDefs& Cols) {
  for (const TColumnDef& col : Cols) {
    CheckIdentifier(operation, "column", col.Name);
    bool clean = col.ColType.find(';') == std::string::npos && !HasCommentStart(col.ColType);
    for (size_t i = 0; clean && i < col.ColType.size(); ++i)
      clean = !IsControl(static_cast<unsigned char>(col.ColType[i]));
    if (!clean)
      throw Exception(std::string("DB_U.TDB.") + operation + ": invalid column type '" +
                      Shown(col.ColType) + "' of column " + col.Name +
                      " (no ';', comment or control character)");
  }
}

// Example: Name "T", Schema "" gives "dbo.T" on SQL Server and "T" on SQLite. Schema "S" gives
// "S.T" and "S_T".
std::string QualifiedTableName(TSqlDialect dialect, const std::string& Name,
                               const std::string& Schema) {
  if (dialect == TSqlDialect::SQLServer) return OwnerOrDbo(Schema) + "." + Name;
  return Prefix(Schema) + Name;
}

bool IsKeyColumn(const std::string& ColumnName, const std::string& TableName,
                 const std::string& Schema) {
  // Case-insensitive. For table "Orders" with schema "S", both "id" and "S_OrdersId" count as key
  // columns.
  return SameText(ColumnName, "Id") || SameText(ColumnName, Prefix(Schema) + TableName + "Id");
}

std::string CreateDBScript(const std::string& Name, const std::string& Path) {
  CheckIdentifier("CreateDB", "database", Name);
  // The path is refused if it holds a quote or a control byte, since it is pasted into N'..'
  // literals. File names are Path + Name + ".mdf": Path "D:\Data\" with Name "Shop" gives
  // "D:\Data\Shop.mdf" and "D:\Data\Shop_log.LDF".
  for (const char ch : Path)
    if (ch == '\'' || IsControl(static_cast<unsigned char>(ch)))
      Invalid("CreateDB", "path", Path);
  std::string s;
  s += "SET XACT_ABORT ON" + std::string(kCRLF);
  s += "GO" + std::string(kCRLF);
  s += kCRLF;
  s += "CREATE DATABASE [" + Name + "] ON (NAME = N'" + Name + "_dat', FILENAME = N'" + Path +
       Name + ".mdf' , SIZE = 3, FILEGROWTH = 10%) LOG ON (NAME = N'" + Name +
       "_log', FILENAME = N'" + Path + Name + "_log.LDF' , SIZE = 2, FILEGROWTH = 10%)" + kCRLF;
  s += "  COLLATE SQL_Latin1_General_CP1256_CI_AS" + std::string(kCRLF);
  s += "GO" + std::string(kCRLF);
  s += kCRLF;
  for (size_t i = 0; i < kDatabaseOptions.size(); ++i) {
    // Each option text closes the name literal, giving "exec sp_dboption N'Shop', N'autoclose',
    // N'false'". Batches are separated by a blank line, with none after the last one.
    s += "exec sp_dboption N'" + Name + kDatabaseOptions[i] + kCRLF;
    s += "GO" + std::string(kCRLF);
    if (i + 1 < kDatabaseOptions.size()) s += kCRLF;
  }
  return s;
}

std::string DeleteDBScript(const std::string& Name) {
  CheckIdentifier("DeleteDB", "database", Name);
  return "IF EXISTS (SELECT name FROM master.dbo.sysdatabases WHERE name = N'" + Name + "')" +
         kCRLF + "  DROP DATABASE [" + Name + "]" + kCRLF + "GO" + kCRLF + kCRLF;
}

std::string CreateTableStatement(TSqlDialect dialect, const std::string& Name,
                                 const TColumnDefs& Cols, const std::string& Schema) {
  CheckIdentifier("CreateTable", "table", Name);
  CheckSchema("CreateTable", Schema);
  CheckColumns("CreateTable", Cols);
  // Example: columns "a int" and "b text" on table T give "Create Table T\r\n  (a int\r\n  ,b
  // text\r\n  )". With no columns the result is "Create Table T\r\n  (  )".
  std::string s = "Create Table " + QualifiedTableName(dialect, Name, Schema) + kCRLF + "  (";
  for (size_t i = 0; i < Cols.size(); ++i) {
    if (i > 0) s += "  ,";
    s += Cols[i].Name + " " + Cols[i].ColType + kCRLF;
  }
  s += "  )";
  return s;
}

std::vector<std::string> CreateIndexStatements(TSqlDialect dialect, const std::string& Name,
                                               const TColumnDefs& Cols, const std::string& Schema) {
  // Errors name the operation "CreateTable", because this is also the index half of
  // CreateTableStatements.
  CheckIdentifier("CreateTable", "table", Name);
  CheckSchema("CreateTable", Schema);
  CheckColumns("CreateTable", Cols);
  // Index names are the same on both dialects: they follow the caller's schema, not "dbo".
  const std::string base = Prefix(Schema) + Name;
  std::vector<std::string> out;
  for (const TColumnDef& col : Cols) {
    if (!col.HasIndex) continue;
    const bool key = IsKeyColumn(col.Name, Name, Schema);
    // Example: table Orders, schema S and column S_OrdersId give "PK_S_Orders_S_OrdersId"; a
    // non-key column c gives "IX_S_Orders_c". Only columns with HasIndex get an index.
    const std::string index = (key ? "PK_" : "IX_") + base + "_" + col.Name;
    const std::string create = key ? "CREATE UNIQUE INDEX " : "CREATE INDEX ";
    // SQLite tests for the index with IF NOT EXISTS. SQL Server looks the name up in sys.indexes
    // for the bracketed owner.table.
    if (dialect == TSqlDialect::SQLite) {
      out.push_back(create + "IF NOT EXISTS [" + index + "] ON [" + base + "]([" + col.Name +
                    "] ASC)" + kCRLF);
    } else {
      const std::string table = "[" + OwnerOrDbo(Schema) + "].[" + Name + "]";
      out.push_back("IF NOT EXISTS (SELECT name FROM sys.indexes WHERE object_id = OBJECT_ID(N'" +
                    table + "') AND name = N'" + index + "')" + kCRLF + "  " + create + "[" +
                    index + "] ON " + table + "([" + col.Name + "] ASC)" + kCRLF);
    }
  }
  return out;
}

std::vector<std::string> CreateTableStatements(TSqlDialect dialect, const std::string& Name,
                                               const TColumnDefs& Cols, const std::string& Schema) {
  // The table statement comes first, so the index statements that follow find their table.
  std::vector<std::string> out{CreateTableStatement(dialect, Name, Cols, Schema)};
  for (std::string& s : CreateIndexStatements(dialect, Name, Cols, Schema)) out.push_back(std::move(s));
  return out;
}

std::string ExistsTableQuery(TSqlDialect dialect, const std::string& Name, const std::string& Schema) {
  CheckIdentifier("ExistsTable", "table", Name);
  CheckSchema("ExistsTable", Schema);
  if (dialect == TSqlDialect::SQLServer) {
    // xtype U: a user table (the object kinds of functions are not tables).
    return "SELECT * FROM dbo.sysobjects WHERE id = OBJECT_ID(N'[" + OwnerOrDbo(Schema) + "].[" +
           Name + "]') AND xtype = N'U'" + kCRLF;
  }
  // On SQLite the schema prefix is part of the stored name. The query returns a row only when the
  // table exists.
  return "SELECT name FROM sqlite_master WHERE type='table' AND name='" + Prefix(Schema) + Name +
         "'" + kCRLF;
}

std::string DeleteTableScript(TSqlDialect dialect, const std::string& Name, const std::string& Schema) {
  CheckIdentifier("DeleteTable", "table", Name);
  CheckSchema("DeleteTable", Schema);
  const std::string table = QualifiedTableName(dialect, Name, Schema);
  // Both forms do nothing when the table is missing.
  if (dialect == TSqlDialect::SQLServer) {
    return "If Exists(Select * From sysobjects Where Id = object_id(N'" + table + "'))" + kCRLF +
           "  Drop Table " + table + kCRLF;
  }
  return "Drop Table If Exists " + table + kCRLF;
}

std::string AddColsScript(TSqlDialect dialect, const std::string& TableName, const TColumnDefs& Cols,
                          const std::string& TableSchema) {
  CheckIdentifier("AddCols", "table", TableName);
  CheckSchema("AddCols", TableSchema);
  CheckColumns("AddCols", Cols);
  const std::string table = QualifiedTableName(dialect, TableName, TableSchema);
  // SQL Server puts "  Add" on a line of its own; SQLite keeps each batch on one line.
  const std::string head =
      "Alter Table " + table + (dialect == TSqlDialect::SQLServer ? kCRLF : "");
  std::string s;
  for (const TColumnDef& col : Cols) {
    s += head + "  Add " + col.Name + " " + col.ColType + kCRLF;
    s += "Go" + std::string(kCRLF);
  }
  return s;
}

std::string SQLiteDBFileName(const std::string& Name, const std::string& Path) {
  // A looser rule than identifiers: only '/', '\' and control bytes are refused, so blanks and
  // dots pass. Errors name "DeleteDB".
  bool plain = !Name.empty();
  for (size_t i = 0; plain && i < Name.size(); ++i) {
    const auto c = static_cast<unsigned char>(Name[i]);
    plain = c != '/' && c != '\\' && !IsControl(c);
  }
  if (!plain)
    Invalid("DeleteDB", "database name", Name);
  std::string file = Path + Name;
  // "Shop" becomes Path + "Shop.sdb", while "Shop.db" is kept as given.
  if (!std::filesystem::path(file).has_extension()) file += ".sdb";
  return file;
}

} // namespace webdb::schema
