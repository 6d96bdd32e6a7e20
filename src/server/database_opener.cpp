// Resolving and opening the databases that clients ask a server for.
#include "server/database_opener.h"

#include <filesystem>
#include <memory>
#include <system_error>

#include "webdb/command/db_connection_command.h"
#include "webdb/db/tdb.h"
#include "webdb/platform/application.h"
#include "webdb/platform/connection.h"
#include "webdb/platform/exceptions.h"

namespace webdb::server {
namespace {

namespace fs = std::filesystem;

// Set once by InstallDatabaseOpener before any connection command runs; read-only after.
struct OpenerConfig {
  // Canonical data folder; every SQLite name is resolved beneath it.
  std::string data_dir;
  // Server names mapped to ODBC connection strings, searched by OpenMapped with letter case
  // ignored.
  std::map<std::string, std::string> odbc;
};
OpenerConfig g_config;

// Each NUL in the name is shown as the two characters \0, so the error text stays readable.
[[noreturn]] void Refuse(const std::string& name, const std::string& why) {
  std::string shown;
  for (const char c : name)
    shown += c == '\0' ? std::string("\\0") : std::string(1, c);
  throw EDatabaseError("database \"" + shown + "\" refused: " + why);
}

// Compares whole path elements, so root "/data" accepts "/data/x.db" but rejects "/database/x.db",
// which a plain string-prefix test would let through.
bool IsUnder(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (p == path.end() || *p != *r)
      return false;
  }
  return true;
}

std::unique_ptr<TObject> OpenSQLite(const TDBConnectionCommand& request) {
  const std::string path = ResolveDatabaseName(g_config.data_dir, request.DataBaseName());
  const TDB handle = TDB::CreateSQLiteConn(path, request.Password(), request.NewPassword());
  // Release hands the connection object to the returned unique_ptr; Confined is set only when it
  // is a native connection.
  std::unique_ptr<TObject> db = Application::Instance().Release(handle.Object());
  if (auto* native = dynamic_cast<TNativeConnection*>(db.get()))
    native->Params().SetValue("Confined", "True");
  return db;
}

std::unique_ptr<TObject> OpenMapped(const TDBConnectionCommand& request) {
  // A linear scan, because SameText ignores case and the map's own ordering does not; the first
  // matching name wins.
  for (const auto& [name, connection_string] : g_config.odbc) {
    if (!SameText(name, request.Server()))
      continue;
    auto db = std::make_unique<TOdbcConnection>(connection_string);
    // An empty database name keeps whatever catalog the connection string already names.
    if (!request.DataBaseName().empty())
      db->SetProperty("Initial Catalog", request.DataBaseName());
    return db;
  }
  throw EDatabaseError("server \"" + request.Server() + "\" is not served here");
}

std::unique_ptr<TObject> Open(const TDBConnectionCommand& request) {
  return request.IsSQLite() ? OpenSQLite(request) : OpenMapped(request);
}

}  // namespace

std::string ResolveDatabaseName(const std::string& data_dir, const std::string& name) {
  if (name.empty())
    Refuse(name, "the name is empty");
  // Checked before any path is built, since the operating system's path calls would take a NUL as
  // the end of the name.
  if (name.find('\0') != std::string::npos)
    Refuse(name, "the name holds a NUL byte");
  const fs::path relative(name);
  if (relative.is_absolute())
    Refuse(name, "an absolute path leaves the data folder");
  // The ".." test is lexical, done before any link is followed; links that escape are caught after
  // canonicalization.
  for (const fs::path& part : relative) {
    if (part == "..")
      Refuse(name, "\"..\" leaves the data folder");
  }
  const fs::path root(data_dir);
  std::error_code ec;
  const fs::path full = fs::weakly_canonical(root / relative, ec);
  if (ec)
    Refuse(name, ec.message());
  // The name "." canonicalizes to the root itself (full equals root), so it is refused here as
  // well.
  if (!IsUnder(full, root) || full == root)
    Refuse(name, "a symbolic link leads out of the data folder");
  // With an error code, is_directory returns false for a missing path, so a database file that
  // does not exist yet can still be named.
  if (fs::is_directory(full, ec))
    Refuse(name, "it is a folder");
  return full.string();
}

void InstallDatabaseOpener(std::string data_dir, std::map<std::string, std::string> odbc) {
  g_config.data_dir = std::move(data_dir);
  g_config.odbc = std::move(odbc);
  // The config is stored before the opener is installed, so Open never reads it half set.
  TDBConnectionCommand::SetDatabaseOpener(Open);
}

}  // namespace webdb::server
