// Builders of the schema scripts for SQLite and SQL Server; every byte here is part of the
// scripts' contract (CR LF breaks, two-blank indents, "GO"/"Go" separators, brackets).
#include "webdb/db/schema_scripts.h"

#include <array>
#include <filesystem>

#include "webdb/platform/dataset.h"  // SameText

namespace webdb::schema {
namespace {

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

std::string QualifiedTableName(TSqlDialect dialect, const std::string& Name,
                               const std::string& Schema) {
  if (dialect == TSqlDialect::SQLServer) return OwnerOrDbo(Schema) + "." + Name;
  return Prefix(Schema) + Name;
}

bool IsKeyColumn(const std::string& ColumnName, const std::string& TableName,
                 const std::string& Schema) {
  return SameText(ColumnName, "Id") || SameText(ColumnName, Prefix(Schema) + TableName + "Id");
}

std::string CreateDBScript(const std::string& Name, const std::string& Path) {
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
    s += "exec sp_dboption N'" + Name + kDatabaseOptions[i] + kCRLF;
    s += "GO" + std::string(kCRLF);
    if (i + 1 < kDatabaseOptions.size()) s += kCRLF;
  }
  return s;
}

std::string DeleteDBScript(const std::string& Name) {
  return "IF EXISTS (SELECT name FROM master.dbo.sysdatabases WHERE name = N'" + Name + "')" +
         kCRLF + "  DROP DATABASE [" + Name + "]" + kCRLF + "GO" + kCRLF + kCRLF;
}

std::string CreateTableStatement(TSqlDialect dialect, const std::string& Name,
                                 const TColumnDefs& Cols, const std::string& Schema) {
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
  // Index names are the same on both dialects: they follow the caller's schema, not "dbo".
  const std::string base = Prefix(Schema) + Name;
  std::vector<std::string> out;
  for (const TColumnDef& col : Cols) {
    if (!col.HasIndex) continue;
    const bool key = IsKeyColumn(col.Name, Name, Schema);
    const std::string index = (key ? "PK_" : "IX_") + base + "_" + col.Name;
    const std::string create = key ? "CREATE UNIQUE INDEX " : "CREATE INDEX ";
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
  std::vector<std::string> out{CreateTableStatement(dialect, Name, Cols, Schema)};
  for (std::string& s : CreateIndexStatements(dialect, Name, Cols, Schema)) out.push_back(std::move(s));
  return out;
}

std::string ExistsTableQuery(TSqlDialect dialect, const std::string& Name, const std::string& Schema) {
  if (dialect == TSqlDialect::SQLServer) {
    // xtype U: a user table (the object kinds of functions are not tables).
    return "SELECT * FROM dbo.sysobjects WHERE id = OBJECT_ID(N'[" + OwnerOrDbo(Schema) + "].[" +
           Name + "]') AND xtype = N'U'" + kCRLF;
  }
  return "SELECT name FROM sqlite_master WHERE type='table' AND name='" + Prefix(Schema) + Name +
         "'" + kCRLF;
}

std::string DeleteTableScript(TSqlDialect dialect, const std::string& Name, const std::string& Schema) {
  const std::string table = QualifiedTableName(dialect, Name, Schema);
  if (dialect == TSqlDialect::SQLServer) {
    return "If Exists(Select * From sysobjects Where Id = object_id(N'" + table + "'))" + kCRLF +
           "  Drop Table " + table + kCRLF;
  }
  return "Drop Table If Exists " + table + kCRLF;
}

std::string AddColsScript(TSqlDialect dialect, const std::string& TableName, const TColumnDefs& Cols,
                          const std::string& TableSchema) {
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
  std::string file = Path + Name;
  if (!std::filesystem::path(file).has_extension()) file += ".sdb";
  return file;
}

} // namespace webdb::schema
