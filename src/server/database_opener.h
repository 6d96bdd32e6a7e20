// What a client may open on this server: SQLite files confined to the data folder, and the
// ODBC databases the operator mapped to server names.
#pragma once

#include <map>
#include <string>

namespace webdb::server {

// The absolute path of the SQLite database `name` under `data_dir` (already canonical).
// Raises EDatabaseError, naming the database, for a name that is empty, holds a NUL byte, is
// absolute, has a ".." part, leads out of the folder through a symbolic link, or is a folder.
std::string ResolveDatabaseName(const std::string& data_dir, const std::string& name);

// Installs the opener of received connection commands: SQLite names resolved under data_dir
// and opened confined (see ResolveDatabaseName and the native connection's Confined
// parameter); SQL Server names looked up in odbc (letter case ignored), the client's
// database name applied as the mapped connection's database. Call once, before serving.
void InstallDatabaseOpener(std::string data_dir, std::map<std::string, std::string> odbc);

}  // namespace webdb::server
