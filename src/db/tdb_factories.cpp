// TDB factories: native SQLite and SQL Server connections with their exact parameters, the
// driver links made once per process, and the program name used as application name.
#include <mutex>
#include <string>

#include "blank_text.h"
#include "webdb/db/tdb.h"
#include "webdb/platform/application.h"

namespace webdb {

namespace {

// Stand-ins for the native library's driver links: their existence marks a driver as made
// available. Owned by the application object; the pointers below only refer to them.
class TPhysSQLiteDriverLink : public TObject {};
class TPhysMSSQLDriverLink : public TObject {
public:
  void SetODBCDriver(const std::string& name) { SetMSSQLOdbcDriver(name); }
};

// Class-level state. The GUI thread of an application and the executors of a server host
// both reach it, so it is guarded by g_link_mutex.
std::mutex g_link_mutex;
TPhysSQLiteDriverLink* FPhysSQLiteLink = nullptr;
TPhysMSSQLDriverLink* FPhysMSSQLLink = nullptr;

// Makes the link once (again only if the application freed it). A failure tells the
// application to terminate and the factory goes on without the link.
template <class Link> Link* EnsureLink(Link*& link) {
  std::lock_guard lock(g_link_mutex);
  Application& app = Application::Instance();
  if (link && app.Owns(link)) return link;
  link = nullptr;
  try {
    link = app.Own(std::make_unique<Link>());
  } catch (...) {
    app.Terminate();
  }
  return link;
}

const std::string kNulText(1, '\0');

// The native connection behind a new handle with its parameters emptied; null when none.
TNativeConnection* ClearedConnection(const TDB& handle) {
  auto* conn = dynamic_cast<TNativeConnection*>(handle.Object());
  if (conn) conn->Params().Clear();
  return conn;
}

} // namespace

TDB TDB::Create() { return TDB(Application::Instance().Own(std::make_unique<TNativeConnection>())); }

TDB TDB::CreateSQLiteConn(const std::string& DataBaseName, const std::string& Password,
                          const std::string& NewPassword) {
  EnsureLink(FPhysSQLiteLink);
  TDB handle = Create();
  TNativeConnection* conn = ClearedConnection(handle);
  if (!conn) return {};
  TParamList& p = conn->Params();
  p.Add("DriverID=SQLite");
  p.Add("Database=" + DataBaseName);
  p.Add("SharedCache=False");
  p.Add("LockingMode=Normal");
  p.Add("Synchronous=Normal");
  p.Add("CharacterSet=UTF16");
  if (!Password.empty()) p.Add("Password=" + Password);
  // The NUL text keeps the database password unchanged; any other value, "" included, goes on.
  if (NewPassword != kNulText) p.Add("NewPassword=" + NewPassword);
  return handle;
}

TDB TDB::CreateSQLServerConn(const std::string& Server, const std::string& DataBaseName,
                             bool OSAuthent, const std::string& UserName,
                             const std::string& Password, const std::string& ApplicationName,
                             bool Encrypt) {
  if (auto* link = EnsureLink(FPhysMSSQLLink)) link->SetODBCDriver("SQL Server");
  TDB handle = Create();
  TNativeConnection* conn = ClearedConnection(handle);
  if (!conn) return {};
  TParamList& p = conn->Params();
  p.Add("DriverID=MSSQL");
  p.Add("Server=" + Server);
  p.Add("Database=" + DataBaseName);
  p.Add("MetaDefSchema=dbo");
  p.Add("MetaDefCatalog=" + DataBaseName);
  p.Add("CharacterSet=UTF16");
  conn->LoginPrompt = false;
  // A blank name is replaced by the program's; a non-blank one is used as written.
  const std::string app_name = detail::TrimBlanks(ApplicationName).empty() ? GetAppName() : ApplicationName;
  p.Add("ApplicationName=" + app_name);
  if (Encrypt) p.Add("Encrypt=Yes");
  if (OSAuthent) {
    p.Add("OSAuthent=Yes");
  } else {
    p.Add("User_Name=" + UserName);
    p.Add("Password=" + Password);
  }
  return handle;
}

bool TDB::Free(TDB handle) { return Application::Instance().Free(handle.Object()); }

std::string GetAppName() {
  const std::string path = Application::Instance().ExeName();
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace webdb
