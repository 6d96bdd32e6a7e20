// TDB remote handles: the kind tests, the factories of clients and remote connections, the
// connection-string factory that picks remote or local, and the one-shot operations on a
// connection string. The remote objects themselves come from the client layer through the
// remote-handle seam (webdb/db/remote_sql.h).
#include <cctype>
#include <limits>
#include <string>

#include "blank_text.h"
#include "webdb/db/remote_sql.h"
#include "webdb/db/tdb.h"
#include "webdb/platform/exceptions.h"

namespace webdb {
namespace {

TRemoteHandles& Installed(const char* operation) {
  TRemoteHandles* handles = RemoteHandles();
  if (!handles)
    throw Exception(std::string("DB_U.TDB.") + operation +
                    ": no remote client layer is installed (webdb::remote::InstallRemoteSQL)");
  return *handles;
}

// The "Port" text of a connection string as the platform's strict conversion reads "0" + text:
// decimal digits only; an absent port is 0. A number beyond a TCP port is refused rather than
// cut to its low 16 bits, which would reach another server.
uint16_t PortOf(const std::string& text) {
  const std::string digits = "0" + text;
  uint64_t value = 0;
  for (const char c : digits) {
    if (!std::isdigit(static_cast<unsigned char>(c)))
      throw EConvertError("'" + digits + "' is not a valid integer value");
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > std::numeric_limits<uint16_t>::max())
      throw EConvertError("'" + digits + "' is not a TCP port (0 to 65535)");
  }
  return static_cast<uint16_t>(value);
}

// A remote connection on a new client; the client is freed again when the connection did
// not open, so a failed factory leaves nothing behind.
TDB OpenOnNewClient(const std::string& Host, uint16_t Port, const TRemoteOpen& what,
                    std::function<void()> OnConnected, std::function<void()> OnDisconnected,
                    const char* operation) {
  TRemoteHandles& handles = Installed(operation);
  std::unique_ptr<TObject> client =
      handles.CreateClient(Host, Port, std::move(OnConnected), std::move(OnDisconnected));
  TObject* conn = handles.Open(client.get(), what);
  if (!conn)
    return {};
  client.release();  // the caller's now, reached through Client() of the handle
  return TDB(conn);
}

// Frees what a one-shot call made for itself, whatever the call did.
class OneShotHandle {
public:
  OneShotHandle(const TDB::TConnStr& conn_str, const char* operation) {
    if (conn_str.Text.empty())
      throw Exception(std::string("DB_U.TDB.") + operation + ": Connection string is empty!");
    handle_ = TDB::CreateSQLServerConn(conn_str.Text);
    if (!handle_)  // a remote connection that did not open: Error holds why
      throw Exception(TDB::Error);
    remote_ = handle_.IsConnectionCommand();
  }
  ~OneShotHandle() {
    if (remote_)
      TDB::FreeClient(handle_);
    else
      TDB::Free(handle_);
  }
  OneShotHandle(const OneShotHandle&) = delete;
  OneShotHandle& operator=(const OneShotHandle&) = delete;

  TDB& Handle() { return handle_; }
  // A remote call that failed raises with Error's text; a local result comes back as it is.
  template <class R> R Checked(R result) const {
    if (remote_ && !TDB::Error.empty())
      throw Exception(TDB::Error);
    return result;
  }

private:
  TDB handle_;
  bool remote_ = false;
};

} // namespace

bool TDB::IsConnectionCommand() const {
  const TRemoteHandles* handles = RemoteHandles();
  return handles && object_ && handles->IsConnectionCommand(object_);
}

bool TDB::IsClient() const {
  const TRemoteHandles* handles = RemoteHandles();
  return handles && object_ && handles->IsClient(object_);
}

TDB TDB::Client() const {
  const TRemoteHandles* handles = RemoteHandles();
  return handles && object_ ? TDB(handles->ClientOf(object_)) : TDB();
}

TDB TDB::CreateClient(const std::string& Host, uint16_t Port, std::function<void()> OnConnected,
                      std::function<void()> OnDisconnected) {
  return TDB(Installed("CreateClient")
                 .CreateClient(Host, Port, std::move(OnConnected), std::move(OnDisconnected))
                 .release());
}

bool TDB::FreeClient(TDB handle) {
  TObject* client = handle.Client().Object();
  if (!client)
    return false;
  delete client;  // the caller's, made by CreateClient or a host-and-port factory
  return true;
}

TDB TDB::CreateSQLServerConn(TDB AClient, const std::string& Server,
                             const std::string& DataBaseName, bool OSAuthent,
                             const std::string& UserName, const std::string& Password,
                             const std::string& ApplicationName, bool Encrypt) {
  if (!AClient.IsClient())
    return {};
  TRemoteOpen what;
  what.db_type = TDBType::tSQLServer;
  what.server = Server;
  what.database_name = DataBaseName;
  what.os_authent = OSAuthent;
  what.user_name = UserName;
  what.password = Password;
  what.application_name = ApplicationName;
  what.encrypt = Encrypt;
  return TDB(Installed("CreateSQLServerConn").Open(AClient.Object(), what));
}

TDB TDB::CreateSQLiteConn(TDB AClient, const std::string& DataBaseName,
                          const std::string& Password, const std::string& NewPassword) {
  if (!AClient.IsClient())
    return {};
  TRemoteOpen what;
  what.db_type = TDBType::tSQLite;
  what.database_name = DataBaseName;
  what.password = Password;
  what.new_password = NewPassword;
  return TDB(Installed("CreateSQLiteConn").Open(AClient.Object(), what));
}

TDB TDB::CreateSQLServerConn(const std::string& Host, uint16_t Port, const std::string& Server,
                             const std::string& DataBaseName, bool OSAuthent,
                             const std::string& UserName, const std::string& Password,
                             const std::string& ApplicationName, bool Encrypt,
                             std::function<void()> OnConnected,
                             std::function<void()> OnDisconnected) {
  TRemoteOpen what;
  what.db_type = TDBType::tSQLServer;
  what.server = Server;
  what.database_name = DataBaseName;
  what.os_authent = OSAuthent;
  what.user_name = UserName;
  what.password = Password;
  what.application_name = ApplicationName;
  what.encrypt = Encrypt;
  return OpenOnNewClient(Host, Port, what, std::move(OnConnected), std::move(OnDisconnected),
                         "CreateSQLServerConn");
}

TDB TDB::CreateSQLiteConn(const std::string& Host, uint16_t Port, const std::string& DataBaseName,
                          const std::string& Password, const std::string& NewPassword,
                          std::function<void()> OnConnected,
                          std::function<void()> OnDisconnected) {
  TRemoteOpen what;
  what.db_type = TDBType::tSQLite;
  what.database_name = DataBaseName;
  what.password = Password;
  what.new_password = NewPassword;
  return OpenOnNewClient(Host, Port, what, std::move(OnConnected), std::move(OnDisconnected),
                         "CreateSQLiteConn");
}

TDB TDB::CreateSQLServerConn(const std::string& AConnectionString) {
  if (AConnectionString.empty())
    return {};
  const auto prop = [&](const char* name) { return CSPValue(AConnectionString, name, true); };
  const std::string host = prop("Host");
  const uint16_t port = PortOf(prop("Port"));
  const std::string server = prop("Data Source");
  const std::string database = prop("Initial Catalog");
  const std::string application = prop("ApplicationName");
  std::string persist = prop("Persist Security Info");
  for (char& c : persist)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const bool os_authent = persist != "true";
  const std::string user = prop("User ID");
  const std::string password = prop("Password");
  if (!detail::TrimBlanks(host).empty())
    return CreateSQLServerConn(host, port, server, database, os_authent, user, password,
                               application, false);
  return CreateSQLServerConn(server, database, os_authent, user, password, application, false);
}

// ---- One-shot operations ----

bool TDB::DoSQL(const TConnStr& ConnStr, const std::string& SQL, bool WithThread) {
  OneShotHandle h(ConnStr, "DoSQL");
  return h.Checked(h.Handle().DoSQL(SQL, WithThread));
}

bool TDB::DoSQL(const TConnStr& ConnStr, const std::string& SQL, const TValues& Parameters,
                bool WithThread) {
  OneShotHandle h(ConnStr, "DoSQL");
  return h.Checked(h.Handle().DoSQL(SQL, Parameters, WithThread));
}

std::unique_ptr<TDataSet> TDB::GetSQLResult(const TConnStr& ConnStr, const std::string& SQL,
                                            const TValues& Parameters, bool WithThread) {
  OneShotHandle h(ConnStr, "GetSQLResult");
  return h.Checked(h.Handle().GetSQLResult(SQL, Parameters, WithThread));
}

TValues TDB::GetSQLResult(const TConnStr& ConnStr, const TStrArray& AFieldNames,
                          const std::string& SQL, const TValues& Parameters, bool WithThread) {
  OneShotHandle h(ConnStr, "GetSQLResult");
  return h.Checked(h.Handle().GetSQLResult(AFieldNames, SQL, Parameters, WithThread));
}

bool TDB::InsertDataSet(const TConnStr& ConnStr, TDataSet* ADs, const std::string& TableName,
                        bool JustExistsFields) {
  OneShotHandle h(ConnStr, "InsertDataSet");
  return h.Checked(h.Handle().InsertDataSet(ADs, TableName, JustExistsFields));
}

} // namespace webdb
