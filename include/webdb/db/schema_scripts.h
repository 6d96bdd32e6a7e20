// Builders of the schema scripts (create/drop database, create/drop table, indexes, added
// columns, existence test) for SQLite and SQL Server. Pure functions: no connection needed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "webdb/db/types.h"

namespace webdb::schema {

// The SQL dialect a script is written in.
enum class TSqlDialect : uint8_t { SQLite, SQLServer };

// Every script breaks its lines with CR LF.
inline constexpr const char* kCRLF = "\r\n";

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
// file name has no extension.
[[nodiscard]] std::string SQLiteDBFileName(const std::string& Name, const std::string& Path);

} // namespace webdb::schema
