// The connection command: the 10-line request, the "Connected"/"Error" answer, opening the
// local database on the server and running the attached SQL commands one at a time.
#include "webdb/command/db_connection_command.h"

#include <algorithm>
#include <charconv>

#include "webdb/command/command_list.h"
#include "webdb/command/db_command.h"
#include "webdb/db/tdb.h"
#include "webdb/platform/application.h"
#include "webdb/platform/connection.h"
#include "webdb/platform/exceptions.h"

namespace webdb {
namespace {

constexpr size_t kRequestLines = 10;

const char* BoolText(bool value) {
  return value ? "-1" : "0";
}

int32_t ParseInt(const std::string& text, const char* what) {
  int32_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end)
    throw EProtocolError(std::string("TDBConnectionCommand.ReceiveData: ") + what + " \"" + text +
                         "\" is no decimal number");
  return value;
}

// "0" is false; any other number is true.
bool ParseBool(const std::string& text, const char* what) {
  return ParseInt(text, what) != 0;
}

// The parameters of a native connection as "Name=Value" joined by ";", without its passwords,
// which never travel back to a client.
std::string ConnectionStringOf(const TObject* db) {
  const auto* native = dynamic_cast<const TNativeConnection*>(db);
  if (!native)
    return {};
  std::string out;
  for (const std::string& item : native->Params().Items()) {
    const std::string name = item.substr(0, item.find('='));
    if (SameText(name, "Password") || SameText(name, "NewPassword"))
      continue;
    if (!out.empty())
      out += ';';
    out += item;
  }
  return out;
}

TDatabaseOpener g_opener = nullptr;

}  // namespace

void TDBConnectionCommand::SetDatabaseOpener(TDatabaseOpener opener) {
  g_opener = opener;
}

TDBConnectionCommand::TDBConnectionCommand() {
  SetFunc("DBConnection");
  SetTimeOut(20);
}

TDBConnectionCommand::TDBConnectionCommand(std::string SqlServer, std::string DataBaseName,
                                           bool OSAuthent, std::string UserName,
                                           std::string Password, std::string ApplicationName,
                                           bool Encrypt)
    : TDBConnectionCommand() {
  Init(TSide::sClient, TDBConnectionState::csWFConnection, TDBType::tSQLServer, {}, Encrypt,
       OSAuthent, std::move(ApplicationName), std::move(SqlServer), std::move(DataBaseName),
       std::move(UserName), std::move(Password), {});
}

TDBConnectionCommand::TDBConnectionCommand(std::string DataBaseName, std::string Password,
                                           std::string NewPassword)
    : TDBConnectionCommand() {
  Init(TSide::sClient, TDBConnectionState::csWFConnection, TDBType::tSQLite, {}, false, false, {},
       {}, std::move(DataBaseName), {}, std::move(Password), std::move(NewPassword));
}

// Commands still attached are answered rather than left pointing here.
TDBConnectionCommand::~TDBConnectionCommand() {
  for (TDBCommand* cmd : commands_)
    cmd->Abort(kUnknownConnectionText);
}

void TDBConnectionCommand::Init(TSide ASide, TDBConnectionState AState, TDBType ADBType,
                                std::string AConnectionString, bool AEncrypt, bool AOSAuthent,
                                std::string AApplicationName, std::string AServer,
                                std::string ADataBaseName, std::string AUserName,
                                std::string APassword, std::string ANewPassword) {
  SetSide(ASide);
  state_ = AState;
  db_type_ = ADBType;
  connection_string_ = std::move(AConnectionString);
  encrypt_ = AEncrypt;
  os_authent_ = AOSAuthent;
  application_name_ = std::move(AApplicationName);
  server_ = std::move(AServer);
  database_name_ = std::move(ADataBaseName);
  user_name_ = std::move(AUserName);
  password_ = std::move(APassword);
  new_password_ = std::move(ANewPassword);
}

int32_t TDBConnectionCommand::AttachCommand(TDBCommand* cmd) {
  commands_.push_back(cmd);
  return static_cast<int32_t>(commands_.size()) - 1;
}

void TDBConnectionCommand::DetachCommand(TDBCommand* cmd) {
  const auto it = std::find(commands_.begin(), commands_.end(), cmd);
  if (it != commands_.end())
    commands_.erase(it);
}

// Client: the first request, or the same request again after a reconnect (re-bind).
// Server: the answer once the database opened or failed to.
bool TDBConnectionCommand::CanSend() const {
  if (Side() == TSide::sClient)
    return state_ == TDBConnectionState::csWFConnection ||
           state_ == TDBConnectionState::csConnected;
  return state_ == TDBConnectionState::csConnected || !error_text_.empty();
}

bool TDBConnectionCommand::SendData(TIOHandler* io_handler) {
  if (!TWebDBCommand::SendData(io_handler))
    return false;
  if (Side() == TSide::sClient) {
    if (!CanSend())
      return false;
    SetWaitFor(TWaitFor::wfRequestReceive);
    io_handler->WriteLineBlock({"Connect", std::to_string(static_cast<int>(db_type_)),
                                BoolText(encrypt_), BoolText(os_authent_), application_name_,
                                server_, database_name_, user_name_, password_, new_password_});
    return true;
  }
  if (!error_text_.empty()) {
    // The refusal ends this command on the server; the host retires it.
    io_handler->WriteLineBlock({"Error", error_text_});
    SetWaitFor(TWaitFor::wfCompleated);
    return true;
  }
  if (state_ != TDBConnectionState::csConnected)
    return false;
  io_handler->WriteLineBlock({"Connected", connection_string_});
  SetWaitFor(TWaitFor::wfNone);
  return true;
}

bool TDBConnectionCommand::ReceiveData(TIOHandler* io_handler) {
  TWebDBCommand::ReceiveData(io_handler);
  if (state_ != TDBConnectionState::csNone)
    return false;
  const TStrArray lines = io_handler->ReadLineBlock();
  if (Side() == TSide::sClient) {
    // A copy of an answer: "Connected" and the connection string, or "Error" and the message.
    SetRcvCmd(lines.empty() ? std::string() : lines[0]);
    if (RcvCmd() == "Connected") {
      connection_string_ = lines.size() > 1 ? lines[1] : std::string();
      return true;
    }
    if (RcvCmd() == "Error")
      error_text_ = lines.size() > 1 ? lines[1] : std::string("the server refused the connection");
    return false;
  }
  if (lines.size() < kRequestLines)
    throw EProtocolError("TDBConnectionCommand.ReceiveData: the request holds " +
                         std::to_string(lines.size()) + " lines, " + std::to_string(kRequestLines) +
                         " expected");
  SetRcvCmd(lines[0]);  // "Connect"; not examined
  const int32_t type = ParseInt(lines[1], "database type");
  db_type_ = type == 1 ? TDBType::tSQLite : type == 2 ? TDBType::tSQLServer : TDBType::tUnknown;
  encrypt_ = ParseBool(lines[2], "encrypt flag");
  os_authent_ = ParseBool(lines[3], "OS authentication flag");
  application_name_ = lines[4];
  server_ = lines[5];
  database_name_ = lines[6];
  user_name_ = lines[7];
  password_ = lines[8];
  new_password_ = lines[9];
  state_ = TDBConnectionState::csWFConnection;
  SetWaitFor(TWaitFor::wfNone);
  return true;
}

void TDBConnectionCommand::RequestReceived(TWebDBCommand&) {
  SetWaitFor(TWaitFor::wfReceive);
}

bool TDBConnectionCommand::DoHandleReceived(TWebDBCommand& received_cmd) {
  if (!TWebDBCommand::DoHandleReceived(received_cmd) || Side() != TSide::sClient)
    return false;
  auto* answer = dynamic_cast<TDBConnectionCommand*>(&received_cmd);
  if (!answer)
    return false;
  if (answer->RcvCmd() == "Connected") {
    connection_string_ = answer->connection_string_;
    error_text_.clear();
    state_ = TDBConnectionState::csConnected;
    was_connected_ = true;
    return true;  // stays in wfReceive: the handle stays queued
  }
  if (answer->RcvCmd() != "Error")
    return false;
  error_text_ = answer->error_text_;
  state_ = TDBConnectionState::csNone;
  // A first request ends here and goes back to its waiting creator; a handle whose re-bind was
  // refused stays queued (its client frees it) and refuses every later SQL command.
  if (!was_connected_)
    SetWaitFor(TWaitFor::wfPickup);
  return true;
}

void TDBConnectionCommand::ConnectionLost(const std::string& message) {
  if (state_ == TDBConnectionState::csWFConnection || state_ == TDBConnectionState::csConnected) {
    SetWaitFor(TWaitFor::wfSend);  // sent again, under the same request id, on the next connection
    return;
  }
  error_text_ = message;
}

bool TDBConnectionCommand::DoHandle_Server_wfNone(TCommandList&) {
  if (Side() != TSide::sServer)
    return false;
  if (state_ == TDBConnectionState::csWFConnection)
    return OpenDatabase();
  if (state_ == TDBConnectionState::csConnected && !commands_.empty())
    return RunNextCommand();
  return false;
}

// Opens the local database; a failure is answered with an "Error" block holding its message.
bool TDBConnectionCommand::OpenDatabase() {
  try {
    if (!db_ && g_opener) {
      db_ = g_opener(*this);
    } else if (!db_) {
      const TDB handle =
          IsSQLite() ? TDB::CreateSQLiteConn(database_name_, password_, new_password_)
                     : TDB::CreateSQLServerConn(server_, database_name_, os_authent_, user_name_,
                                                password_, application_name_, encrypt_);
      db_ = Application::Instance().Release(handle.Object());  // this command owns it from now on
    }
    auto* conn = dynamic_cast<TCustomConnection*>(db_.get());
    if (!conn)
      throw EDatabaseError("TDBConnectionCommand: no local connection was made");
    conn->Open();
    connection_string_ = ConnectionStringOf(db_.get());
    state_ = TDBConnectionState::csConnected;
  } catch (const std::exception& e) {
    db_.reset();
    error_text_ = e.what();
    state_ = TDBConnectionState::csNone;
    // Commands that arrived while it was opening end with the same message.
    for (TDBCommand* cmd : commands_)
      cmd->Abort(error_text_);
    commands_.clear();
  }
  SetWaitFor(TWaitFor::wfSend);
  return true;
}

// One step of the rotation: runs the command at the index when it is ready, else moves on.
bool TDBConnectionCommand::RunNextCommand() {
  if (command_index_ < 0 || command_index_ >= static_cast<int32_t>(commands_.size()))
    command_index_ = 0;
  TDBCommand* cmd = commands_[static_cast<size_t>(command_index_)];
  if (cmd->State() == TDBCommand::TState::sWFRun) {
    bool go_on = true;
    cmd->RunCommand(go_on);
    if (go_on)
      DetachCommand(cmd);
  } else {
    ++command_index_;
  }
  return true;
}

}  // namespace webdb
