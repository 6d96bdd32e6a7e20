// Builders of the schema scripts (create/drop database, create/drop table, indexes, added
// columns, existence test) for SQLite and SQL Server. Pure functions: no connection needed.
//
// Names go into the scripts as they stand (unquoted), so every builder of a script first
// refuses a name that could change what the script does, raising Exception
// "DB_U.TDB.<operation>: invalid <kind> name '<name>'" (control characters in the name shown as
// \xNN), where operation is the TDB operation that runs the script:
// - table, schema, column and database names must be plain identifiers: ASCII letters,
//   digits, "_", "$", "#" and "@" (SQL Server's temporary tables and variables), "." (a
//   qualified name) and bytes of non-ASCII characters, nothing else (no blank, quote,
//   bracket, ";", "-", "/", control character); only the schema may be empty;
// - a column type may hold anything (blanks, parentheses, commas, quotes, constraints such as
//   "PRIMARY KEY" or "DEFAULT 'x'") but ";", a comment start ("--", "/*") or a control
//   character;
// - CreateDB's Path, which lands inside a quoted literal, holds no quote or control character;
// - SQLite's database file name (DeleteDB) holds no path separator or control character.
// QualifiedTableName and IsKeyColumn check nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "webdb/db/types.h"

namespace webdb::schema {

// The SQL dialect a script is written in.
enum class TSqlDialect : uint8_t { SQLite, SQLServer };

// Every script breaks its lines with CR LF.
inline constexpr const char* kCRLF = "\r\n";

// The checks of the builders, for callers that want to refuse names before anything else.
// operation names the TDB operation ("DeleteTable"), kind the name's role ("table").
void CheckIdentifier(const char* operation, const char* kind, std::string_view name);
void CheckColumns(const char* operation, const TColumnDefs& Cols);

// The table's name as the statements write it: "Schema.Name" on SQL Server (an empty schema
// becomes "dbo"), "Schema_Name" on SQLite (an empty schema adds nothing).
[[nodiscard]] std::string QualifiedTableName(TSqlDialect dialect, const std::string& Name,
                                             const std::string& Schema);

// Whether a column is the table's key column for index naming: its name is "Id" or
// prefix + table name + "Id" (prefix = Schema + "_" when Schema is not empty), letter case
// ignored. The same rule holds on both dialects.
[[nodiscard]] bool IsKeyColumn(const std::string& ColumnName, const std::string& TableName,
                               const std::string& Schema);

// SQL Server: creates database Name with its data and log files in Path (which must end with a
// path separator), then sets the 18 database options; batches end with "GO" lines.
[[nodiscard]] std::string CreateDBScript(const std::string& Name, const std::string& Path);
// SQL Server: drops database Name when it exists.
[[nodiscard]] std::string DeleteDBScript(const std::string& Name);

// The CREATE TABLE statement (no line break after its closing "  )").
[[nodiscard]] std::string CreateTableStatement(TSqlDialect dialect, const std::string& Name,
                                               const TColumnDefs& Cols, const std::string& Schema);
// One statement per column whose HasIndex is set, in column order: a unique "PK_" index for a
// key column, a plain "IX_" index otherwise. On SQL Server each statement is guarded so that
// an index of that name on that table is not created twice.
[[nodiscard]] std::vector<std::string> CreateIndexStatements(TSqlDialect dialect,
                                                             const std::string& Name,
                                                             const TColumnDefs& Cols,
                                                             const std::string& Schema);
// What CreateTable runs, one DoSQL per element: the table statement, then the index statements.
[[nodiscard]] std::vector<std::string> CreateTableStatements(TSqlDialect dialect,
                                                             const std::string& Name,
                                                             const TColumnDefs& Cols,
                                                             const std::string& Schema);

// The query whose field "name" is non-empty in its first row exactly when a user table of
// that name exists.
[[nodiscard]] std::string ExistsTableQuery(TSqlDialect dialect, const std::string& Name,
                                           const std::string& Schema);
// Drops the table when it exists.
[[nodiscard]] std::string DeleteTableScript(TSqlDialect dialect, const std::string& Name,
                                            const std::string& Schema);
// One "Go"-terminated batch per column, in column order; HasIndex is not used.
[[nodiscard]] std::string AddColsScript(TSqlDialect dialect, const std::string& TableName,
                                        const TColumnDefs& Cols, const std::string& TableSchema);

// SQLite: the database file that DeleteDB removes: Path + Name, with ".sdb" appended when the
// file name has no extension. Name is a file name: a path separator in it is refused.
[[nodiscard]] std::string SQLiteDBFileName(const std::string& Name, const std::string& Path);

} // namespace webdb::schema
