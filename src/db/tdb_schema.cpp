// The schema operations of TDB: create/drop SQL Server databases, create tables with their
// indexes, add columns, test for and drop tables, drop SQLite database files.
#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "db/schema_master_connection.h"
#include "webdb/db/remote_sql.h"
#include "webdb/db/schema_scripts.h"
#include "webdb/db/tdb.h"
#include "webdb/platform/exceptions.h"

namespace webdb {
namespace detail {
namespace {
MasterConnectionObserver& Observer() {
  static MasterConnectionObserver observer;
  return observer;
}
} // namespace

void SetMasterConnectionObserver(MasterConnectionObserver observer) { Observer() = std::move(observer); }

std::unique_ptr<TCustomConnection> MakeMasterConnection(TObject* handle) {
  // The copy gets "master"; the handle's own catalogue is never touched, so it cannot be left
  // pointing at "master", and its open connection is not closed by a property change.
  if (auto* odbc = dynamic_cast<TOdbcConnection*>(handle)) {
    auto temp = std::make_unique<TOdbcConnection>(odbc->ConnectionString());
    temp->SetProperty("Initial Catalog", "master");
    temp->ConnectionTimeout = odbc->ConnectionTimeout;
    temp->CommandTimeout = odbc->CommandTimeout;
    temp->LoginPrompt = false;
    temp->KeepConnection = true;
    return temp;
  }
  if (auto* native = dynamic_cast<TNativeConnection*>(handle)) {
    auto temp = std::make_unique<TNativeConnection>();
    temp->Params() = native->Params();
    temp->Params().SetValue("Database", "master");
    temp->LoginPrompt = false;
    return temp;
  }
  return nullptr;
}

} // namespace detail

namespace {

using schema::TSqlDialect;

[[noreturn]] void NotDeclared(const char* operation) {
  throw Exception(std::string("DB_U.TDB.") + operation + ": Connection type not declared!");
}

// The kind of database a remote connection opened on its server; tUnknown for other handles.
TDBType RemoteKind(const TDB& db) {
  const TRemoteHandles* handles = RemoteHandles();
  return handles && db.Object() ? handles->RemoteDBType(db.Object()) : TDBType::tUnknown;
}

// The dialect of the handle's back-end (a remote connection's: the scripts then run on the
// server through the remote path); any other handle raises the operation's kind error.
TSqlDialect DialectOf(const TDB& db, const char* operation) {
  if (db.IsSqlServer()) return TSqlDialect::SQLServer;
  if (db.IsSQLite()) return TSqlDialect::SQLite;
  switch (RemoteKind(db)) {
    case TDBType::tSQLServer: return TSqlDialect::SQLServer;
    case TDBType::tSQLite: return TSqlDialect::SQLite;
    default: NotDeclared(operation);
  }
}

// Runs a SQL Server script on a temporary connection to "master", freed on every path.
bool RunOnMaster(const TDB& db, const std::string& script, bool WithThread, const char* operation) {
  std::unique_ptr<TCustomConnection> temp = detail::MakeMasterConnection(db.Object());
  if (!temp) NotDeclared(operation);
  if (const auto& observer = detail::Observer()) observer(*temp);
  return TDB(temp.get()).DoSQL(script, WithThread);
}

// Every SQLite database file starts with these 16 bytes (the text and its NUL).
constexpr char kSQLiteHeader[16] = "SQLite format 3";

// Closes a file descriptor on every path.
struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

// Deletes the file when it is a SQLite database: its header says so, or it is empty (SQLite
// opens an empty file as an empty database, and a handle that never wrote leaves one).
// Missing: true. A directory or any other non-regular file, or a file that cannot be read or
// removed: false. A file of other content raises and stays.
bool DeleteSQLiteFile(const std::string& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0)
    return errno == ENOENT || errno == ENOTDIR;
  const FdCloser closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    return false;
  char head[sizeof kSQLiteHeader];
  size_t got = 0;
  while (got < sizeof head) {
    const ssize_t n = ::read(fd, head + got, sizeof head - got);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return false;
    if (n == 0)
      break;
    got += static_cast<size_t>(n);
  }
  if (got != 0 && (got != sizeof head || std::memcmp(head, kSQLiteHeader, sizeof head) != 0))
    throw Exception("DB_U.TDB.DeleteDB: " + file + " is not a SQLite database; it was not deleted");
  return ::unlink(file.c_str()) == 0 || errno == ENOENT;
}

} // namespace

bool TDB::CreateDB(const std::string& Name, const std::string& Path, bool WithThread) {
  if (!IsSqlServer()) NotDeclared("CreateDB");
  return RunOnMaster(*this, schema::CreateDBScript(Name, Path), WithThread, "CreateDB");
}

bool TDB::CreateTable(const std::string& Name, const TColumnDefs& Cols, const std::string& Schema,
                      bool WithThread) {
  const TSqlDialect dialect = DialectOf(*this, "CreateTable");
  // The table first, then each index with its own DoSQL; a failed statement does not stop
  // the ones after it, and the result is that of the last one.
  bool result = false;
  for (const std::string& sql : schema::CreateTableStatements(dialect, Name, Cols, Schema)) {
    result = DoSQL(sql, WithThread);
  }
  return result;
}

bool TDB::ExistsTable(const std::string& Name, const std::string& Schema, bool WithThread) {
  const TSqlDialect dialect = DialectOf(*this, "ExistsTable");
  const TValues values =
      GetSQLResult(TStrArray{"name"}, schema::ExistsTableQuery(dialect, Name, Schema), {}, WithThread);
  return !values.empty() && !values[0].IsNull() && !values[0].AsString().empty();
}

bool TDB::DeleteDB(const std::string& Name, const std::string& Path, bool WithThread) {
  const TSqlDialect dialect = DialectOf(*this, "DeleteDB");
  if (dialect == TSqlDialect::SQLServer) {
    return RunOnMaster(*this, schema::DeleteDBScript(Name), WithThread, "DeleteDB");
  }
  // SQLite: no SQL; the handle only chose the branch and stays as it is. A remote handle's
  // file is on its server, out of this process's reach: refused rather than deleting a local
  // file of the same name.
  if (!IsSQLite())
    throw Exception("DB_U.TDB.DeleteDB: a remote SQLite database cannot be deleted from a client");
  return DeleteSQLiteFile(schema::SQLiteDBFileName(Name, Path));
}

bool TDB::DeleteTable(const std::string& Name, const std::string& Schema, bool WithThread) {
  const TSqlDialect dialect = DialectOf(*this, "DeleteTable");
  return DoSQL(schema::DeleteTableScript(dialect, Name, Schema), WithThread);
}

bool TDB::AddCols(const std::string& TableName, const TColumnDefs& Cols,
                  const std::string& TableSchema, bool WithThread) {
  const TSqlDialect dialect = DialectOf(*this, "AddCols");
  return DoSQL(schema::AddColsScript(dialect, TableName, Cols, TableSchema), WithThread);
}

} // namespace webdb
