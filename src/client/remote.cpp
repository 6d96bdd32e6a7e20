// The remote path of the facade's SQL operations and the factories of remote connections.
#include "webdb/client/remote.h"

#include <mutex>

#include "webdb/command/db_command.h"
#include "webdb/command/default_port.h"
#include "webdb/db/remote_sql.h"
#include "webdb/db/tdb.h"
#include "webdb/platform/application.h"
#include "webdb/platform/exceptions.h"

namespace webdb::remote {
namespace {

using WF = TWebDBCommand::TWaitFor;
using Op = TRemoteSQLCall::Op;

// Raises before anything is queued, so a call from another thread leaves the client's queue
// untouched.
void RequireGuiThread(const char* who) {
  if (!Application::Instance().IsGuiThread())
    throw Exception(std::string(who) + ": a remote call must run on the GUI thread");
}

// Loads cmd with the operation of call; false when the loader refused (connection not open).
bool Load(TDBCommand& cmd, const TRemoteSQLCall& call) {
  // A call without parameters still gets a reference to pass on. The static empty list outlives
  // every call, so that reference never dangles.
  static const TValues kNone;
  const TValues& params = call.parameters ? *call.parameters : kNone;
  // Precondition: call.sql is set for the four SQL operations, call.field_names for GetValues and
  // call.table_name for InsertDataSet. These are dereferenced without a check.
  switch (call.op) {
    case Op::DoScript:
      return cmd.DoSQL(*call.sql, call.with_thread);
    case Op::DoStatement:
      return cmd.DoSQL(*call.sql, params, call.with_thread);
    case Op::GetDataSet:
      return cmd.GetSQLResult(*call.sql, params, call.with_thread);
    case Op::GetValues:
      return cmd.GetSQLResult(*call.field_names, *call.sql, params, call.with_thread);
    case Op::InsertDataSet:
      return cmd.InsertDataSet(call.source, *call.table_name, call.just_exists_fields);
  }
  // Reached only for an op outside the enumerators. RunSQL then reports it as a connection that is
  // not open.
  return false;
}

// The answer goes into call by kind. GetDataSet takes ownership of the result table and opens it
// if it arrived closed. GetValues copies the row data. Every other op only sets call.ok, which the
// first two leave as it was.
void TakeResult(TDBCommand& cmd, TRemoteSQLCall& call) {
  switch (call.op) {
    case Op::GetDataSet: {
      std::unique_ptr<TMemTable> ds = cmd.TakeResultDs();
      if (ds && !ds->Active())
        ds->Open();
      call.dataset = std::move(ds);
      break;
    }
    case Op::GetValues:
      call.values = cmd.ResultData();
      break;
    default:
      call.ok = cmd.ResultBool();
      break;
  }
}

// The connection's own error wins. Otherwise the text reads, e.g., "connection to shop.db on "
// plus the client's server name plus " is not open".
std::string NotOpenText(const TDBConnectionCommand& conn, const TClient& client) {
  if (!conn.ErrorText().empty())
    return conn.ErrorText();
  return "connection to " + conn.DataBaseName() + " on " + client.ServerName() + " is not open";
}

// Each method tells handles apart by dynamic_cast. An object of the wrong type gets the neutral
// answer: false, nullptr or tUnknown.
class ClientRemoteHandles : public TRemoteHandles {
public:
  // Returns false only when handle is not a connection command, so the caller can try another
  // route. Every other outcome returns true, with TDB::Error empty on success or naming the
  // failure.
  bool RunSQL(TObject* handle, TRemoteSQLCall& call) override {
    auto* conn = dynamic_cast<TDBConnectionCommand*>(handle);
    if (!conn)
      return false;
    RequireGuiThread("TDB");
    // Cleared first, so a message left by an earlier call never survives a successful one.
    TDB::Error.clear();
    auto* client = dynamic_cast<TClient*>(conn->CmdHandler());
    if (!client) {
      TDB::Error = "connection to " + conn->DataBaseName() + " has no client";
      return true;
    }
    // This unique_ptr owns the command, while the client's queue holds only the raw pointer. Every
    // path out must therefore take it out of the queue before the pointer frees it.
    auto cmd = std::make_unique<TDBCommand>(conn);
    // A refused load was never queued, so there is nothing to remove.
    if (!Load(*cmd, call)) {
      TDB::Error = NotOpenText(*conn, *client);  // never queued
      return true;
    }
    // The worker's next pass sends a wfSend command once it reaches it in the queue.
    client->AddCommand(cmd.get(), WF::wfSend);
    try {
      // With a TimeOut() of 30, the outer bound is 61 seconds.
      TDBCommand* raw = cmd.get();
      // The command's own time-out ends the wait; the outer bound only guards a clock jump.
      client->WaitForCommand(
          *raw, [raw] { return raw->IsCompleated(); }, 2.0 * raw->TimeOut() + 1);
    } catch (...) {
      // Whatever the wait raises, the command leaves the queue before the unique_ptr frees it
      // during unwinding.
      client->RemoveCommand(cmd.get());
      throw;
    }
    // Removing a command the wait already took out does nothing, because Remove finds no index.
    client->RemoveCommand(cmd.get());  // a freed command never stays queued
    if (cmd->HasResult()) {
      TakeResult(*cmd, call);
    } else {
      // The error comes, in order, from the command's error, then the worker's error, then a
      // time-out text. For example, a TimeOut of 30 gives "no answer from <server> within 30 s".
      TDB::Error = cmd->HasError() ? cmd->ResultErr() : std::string();
      if (TDB::Error.empty())
        TDB::Error = client->WorkerError();
      if (TDB::Error.empty())  // a failure is never silent: a time-out names the server too
        TDB::Error = "no answer from " + client->ServerName() + " within " +
                     std::to_string(cmd->TimeOut()) + " s";
    }
    // Failure is reported through TDB::Error, not through the return value.
    return true;
  }

  bool IsClient(const TObject* handle) const override {
    return dynamic_cast<const TClient*>(handle) != nullptr;
  }
  bool IsConnectionCommand(const TObject* handle) const override {
    return dynamic_cast<const TDBConnectionCommand*>(handle) != nullptr;
  }
  // A client maps to itself. A command maps to its handler when that handler is a client. Anything
  // else gives nullptr.
  TObject* ClientOf(TObject* handle) const override {
    if (auto* client = dynamic_cast<TClient*>(handle))
      return client;
    if (auto* cmd = dynamic_cast<TWebDBCommand*>(handle))
      return dynamic_cast<TClient*>(cmd->CmdHandler());
    return nullptr;
  }
  // Only a connection command knows its database type.
  TDBType RemoteDBType(const TObject* handle) const override {
    const auto* conn = dynamic_cast<const TDBConnectionCommand*>(handle);
    return conn ? conn->DBType() : TDBType::tUnknown;
  }
  // Ownership of the new client passes to the caller.
  std::unique_ptr<TObject> CreateClient(const std::string& host, uint16_t port,
                                        std::function<void()> on_connected,
                                        std::function<void()> on_disconnected) override {
    return remote::CreateClient(host, port, std::move(on_connected), std::move(on_disconnected));
  }
  // tSQLite uses the database name and passwords. Every other type takes the SQL Server route with
  // its server and login fields.
  TObject* Open(TObject* client_object, const TRemoteOpen& what) override {
    auto* client = dynamic_cast<TClient*>(client_object);
    if (!client)
      return nullptr;
    if (what.db_type == TDBType::tSQLite)
      return CreateSQLiteConn(client, what.database_name, what.password, what.new_password);
    return CreateSQLServerConn(client, what.server, what.database_name, what.os_authent,
                               what.user_name, what.password, what.application_name, what.encrypt);
  }
};

// Queues the connection and waits until it stops opening. stays_queued is true, so a confirmed
// connection keeps its queue entry after the wait.
TDBConnectionCommand* Open(TClient* client, std::unique_ptr<TDBConnectionCommand> conn) {
  RequireGuiThread("TDB");
  TDB::Error.clear();
  TDBConnectionCommand* raw = conn.get();
  client->AddCommand(raw, WF::wfSend);
  const bool settled = client->WaitForCommand(
      *raw, [raw] { return !raw->Opening(); }, raw->TimeOut(), true);
  if (settled && raw->Connected())
    return conn.release();  // freed with its client
  // Unqueued before conn frees the unconfirmed command at return.
  client->RemoveCommand(raw);
  // When the command carries no error text, the message names the database and server.
  TDB::Error = !raw->ErrorText().empty() ? raw->ErrorText()
                                         : "connection to " + raw->DataBaseName() + " on " +
                                               client->ServerName() + " was not confirmed";
  return nullptr;
}

}  // namespace

// A function-local static keeps the installed pointer valid for the program's life. call_once
// installs it once, although every TClient constructor calls this.
void InstallRemoteSQL() {
  static ClientRemoteHandles handles;
  static std::once_flag once;
  std::call_once(once, [] { InstallRemoteHandles(&handles); });
}

// A port of 0 means kDefaultServerPort. The TClient constructor raises off the GUI thread, so this
// function must run there too.
std::unique_ptr<TClient> CreateClient(const std::string& Host, uint16_t Port,
                                      std::function<void()> OnConnected,
                                      std::function<void()> OnDisconnected) {
  auto client = std::make_unique<TClient>();
  client->SetPort(Port != 0 ? Port : kDefaultServerPort);
  client->SetHost(Host);
  client->ClientAccess()->OnConnected = std::move(OnConnected);
  client->ClientAccess()->OnDisconnected = std::move(OnDisconnected);
  return client;
}

// A null client returns nullptr without touching TDB::Error.
TDBConnectionCommand* CreateSQLiteConn(TClient* client, const std::string& DataBaseName,
                                       const std::string& Password,
                                       const std::string& NewPassword) {
  if (!client)
    return nullptr;
  return Open(client, std::make_unique<TDBConnectionCommand>(DataBaseName, Password, NewPassword));
}

// A null client returns nullptr and leaves TDB::Error as it was. The flags pass through unchanged.
TDBConnectionCommand* CreateSQLServerConn(TClient* client, const std::string& Server,
                                          const std::string& DataBaseName, bool OSAuthent,
                                          const std::string& UserName, const std::string& Password,
                                          const std::string& ApplicationName, bool Encrypt) {
  if (!client)
    return nullptr;
  return Open(client,
              std::make_unique<TDBConnectionCommand>(Server, DataBaseName, OSAuthent, UserName,
                                                     Password, ApplicationName, Encrypt));
}

}  // namespace webdb::remote
