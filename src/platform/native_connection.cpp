// TNativeConnection: DriverID=SQLite on libsqlite3, DriverID=MSSQL through ODBC with the
// process-wide SQL Server driver name; parameters are read when the connection opens.
#include <mutex>

#include "platform/odbc_query.h"
#include "platform/sqlite_query.h"
#include "webdb/platform/exceptions.h"

namespace webdb {
namespace {

std::mutex g_driver_mutex;
// Read by OdbcConnectionString, so a change affects only later connects.
std::string g_mssql_driver = "SQL Server";  // guarded by g_driver_mutex

// Case-insensitive "Yes" or "True", or exactly "1".
bool IsYes(std::string_view v) { return SameText(v, "Yes") || SameText(v, "True") || v == "1"; }

TRDBMSKind KindOf(std::string_view driver_id) {
  if (SameText(driver_id, "SQLite")) return TRDBMSKind::SQLite;
  if (SameText(driver_id, "MSSQL")) return TRDBMSKind::MSSQL;
  return TRDBMSKind::Unknown;
}

} // namespace

void SetMSSQLOdbcDriver(std::string name) {
  std::lock_guard<std::mutex> lock(g_driver_mutex);
  g_mssql_driver = std::move(name);
}

std::string MSSQLOdbcDriver() {
  std::lock_guard<std::mutex> lock(g_driver_mutex);
  return g_mssql_driver;
}

struct TNativeConnection::Impl {
  TRDBMSKind open_kind = TRDBMSKind::Unknown;  // the back-end while connected
  SqliteDatabase sqlite;
  OdbcSession odbc;
};

TNativeConnection::TNativeConnection() : impl_(std::make_unique<Impl>()) {}
TNativeConnection::~TNativeConnection() {
  std::lock_guard lock(Lock());
  // Lock is held across both steps, so no query can reach the back-end between detaching and
  // closing.
  DetachQueries();  // before the back-end goes: its queries must never reach it again
  Close();
}

// Read from the parameters each time, so it can differ from open_kind if the parameters change
// while connected.
TRDBMSKind TNativeConnection::RDBMSKind() const { return KindOf(params_.Values("DriverID")); }

std::string TNativeConnection::OdbcConnectionString() const {
  std::vector<OdbcAttribute> a;
  a.push_back({"Driver", MSSQLOdbcDriver()});
  a.push_back({"Server", params_.Values("Server")});
  if (const std::string db = params_.Values("Database"); !db.empty()) a.push_back({"Database", db});
  // With OS authentication, UID and PWD are left out; Database and APP are left out when empty.
  if (IsYes(params_.Values("OSAuthent"))) {
    a.push_back({"Trusted_Connection", "Yes"});
  } else {
    a.push_back({"UID", params_.Values("User_Name")});
    a.push_back({"PWD", params_.Values("Password")});
  }
  if (const std::string app = params_.Values("ApplicationName"); !app.empty()) a.push_back({"APP", app});
  if (IsYes(params_.Values("Encrypt"))) a.push_back({"Encrypt", "Yes"});
  return FormatOdbcConnectionString(a);
}

void TNativeConnection::Open() {
  std::lock_guard lock(Lock());
  // Open does nothing while connected, so a change to the parameters takes effect only after
  // Close.
  if (Connected()) return;
  const std::string driver = params_.Values("DriverID");
  switch (KindOf(driver)) {
    case TRDBMSKind::SQLite:
      impl_->sqlite.Open(params_);
      impl_->open_kind = TRDBMSKind::SQLite;
      break;
    case TRDBMSKind::MSSQL: {
      int64_t timeout = 0;
      // An empty LoginTimeout means 0; "30" gives 30, while "-1", "abc" or "4000" throw.
      if (const std::string t = params_.Values("LoginTimeout"); !t.empty() && (!ParseInt64(t, timeout) || timeout < 0 || timeout > 3600))
        throw EDatabaseError("MSSQL: invalid value \"" + t + "\" for parameter LoginTimeout");
      impl_->odbc.Connect(OdbcConnectionString(), static_cast<int>(timeout));
      impl_->open_kind = TRDBMSKind::MSSQL;
      break;
    }
    default:
      throw EDatabaseError(driver.empty() ? std::string("TNativeConnection.Open: no DriverID parameter")
                                          : "TNativeConnection.Open: unknown DriverID \"" + driver + "\"");
  }
}

void TNativeConnection::Close() {
  std::lock_guard lock(Lock());
  // Both back-ends are closed regardless of which one is open.
  impl_->sqlite.Close();
  impl_->odbc.Disconnect();
  impl_->open_kind = TRDBMSKind::Unknown;
}

bool TNativeConnection::Connected() const {
  std::lock_guard lock(Lock());
  return impl_->sqlite.IsOpen() || impl_->odbc.Connected();
}

std::unique_ptr<TQuery> TNativeConnection::CreateQuery() {
  std::lock_guard lock(Lock());
  // Chosen from the open back-end when connected, otherwise from DriverID. Each query's accessor
  // opens the connection lazily and throws if the back-end has since changed kind.
  const TRDBMSKind kind = Connected() ? impl_->open_kind : RDBMSKind();
  if (kind == TRDBMSKind::SQLite) {
    return std::make_unique<TSqliteQuery>(*this, [this]() -> SqliteDatabase& {
      Open();
      if (impl_->open_kind != TRDBMSKind::SQLite) throw EDatabaseError("TNativeConnection: the connection is not SQLite");
      return impl_->sqlite;
    });
  }
  if (kind == TRDBMSKind::MSSQL) {
    return std::make_unique<TOdbcQuery>(*this, [this]() -> OdbcSession& {
      Open();
      if (impl_->open_kind != TRDBMSKind::MSSQL) throw EDatabaseError("TNativeConnection: the connection is not MSSQL");
      return impl_->odbc;
    });
  }
  const std::string driver = params_.Values("DriverID");
  throw EDatabaseError(driver.empty() ? std::string("TNativeConnection.CreateQuery: no DriverID parameter")
                                      : "TNativeConnection.CreateQuery: unknown DriverID \"" + driver + "\"");
}

void TNativeConnection::StartTransaction() {
  std::lock_guard lock(Lock());
  Open();
  if (impl_->open_kind == TRDBMSKind::SQLite) {
    // SQLite refuses a nested BEGIN; any kind other than SQLite goes to the ODBC session.
    if (impl_->sqlite.InTransaction()) throw EDatabaseError("SQLite: a transaction is already active");
    impl_->sqlite.Exec("BEGIN");
  } else {
    impl_->odbc.StartTransaction();
  }
}

void TNativeConnection::Commit() {
  std::lock_guard lock(Lock());
  if (impl_->open_kind == TRDBMSKind::MSSQL) return impl_->odbc.Commit();
  // When not connected, open_kind is Unknown and the SQLite path is taken, so this throws.
  if (!InTransaction()) throw EDatabaseError("SQLite: no transaction is active");
  impl_->sqlite.Exec("COMMIT");
}

void TNativeConnection::Rollback() {
  std::lock_guard lock(Lock());
  if (impl_->open_kind == TRDBMSKind::MSSQL) return impl_->odbc.Rollback();
  if (!InTransaction()) throw EDatabaseError("SQLite: no transaction is active");
  impl_->sqlite.Exec("ROLLBACK");
}

bool TNativeConnection::InTransaction() const {
  std::lock_guard lock(Lock());
  return impl_->open_kind == TRDBMSKind::MSSQL ? impl_->odbc.InTransaction() : impl_->sqlite.InTransaction();
}

} // namespace webdb
