// The connection command "DBConnection": opens a database on the server and from then on stands
// for it on both ends (the remote database handle on the client, the owner of the local
// connection and runner of its SQL commands on the server).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "webdb/command/webdb_command.h"
#include "webdb/db/types.h"

namespace webdb {

class TDBCommand;
class TDBConnectionCommand;

// Server: makes the local connection a received request asks for, or raises with the message
// the client gets in its "Error" answer. The caller owns the result. A host installs one to
// confine names and map servers; without one the facade's factories are used as they are.
using TDatabaseOpener = std::unique_ptr<TObject> (*)(const TDBConnectionCommand& request);

class TDBConnectionCommand : public TWebDBCommand {
public:
  enum class TDBConnectionState : uint8_t { csNone = 0, csWFConnection = 1, csConnected = 2 };

  // Used by Receive: function name "DBConnection", time-out 20 s.
  TDBConnectionCommand();
  // Client side, SQL Server.
  TDBConnectionCommand(std::string SqlServer, std::string DataBaseName, bool OSAuthent,
                       std::string UserName, std::string Password, std::string ApplicationName,
                       bool Encrypt);
  // Client side, SQLite file DataBaseName under the server's data.
  TDBConnectionCommand(std::string DataBaseName, std::string Password, std::string NewPassword);
  // Frees the local connection; the attached SQL commands belong to the host.
  ~TDBConnectionCommand() override;

  void Init(TSide ASide, TDBConnectionState AState, TDBType ADBType, std::string AConnectionString,
            bool AEncrypt, bool AOSAuthent, std::string AApplicationName, std::string AServer,
            std::string ADataBaseName, std::string AUserName, std::string APassword,
            std::string ANewPassword);

  [[nodiscard]] TDBConnectionState State() const { return state_; }
  [[nodiscard]] TDBType DBType() const { return db_type_; }
  [[nodiscard]] bool IsSQLite() const { return db_type_ == TDBType::tSQLite; }
  [[nodiscard]] bool IsSqlServer() const { return db_type_ == TDBType::tSQLServer; }
  [[nodiscard]] const std::string& ConnectionString() const { return connection_string_; }
  [[nodiscard]] bool Connected() const { return state_ == TDBConnectionState::csConnected; }
  // Client: the request was sent or waits to be, and no answer has settled it yet.
  [[nodiscard]] bool Opening() const { return state_ == TDBConnectionState::csWFConnection; }
  // Client: the server's refusal ("Error" answer) or the lost connection's text; "" otherwise.
  [[nodiscard]] const std::string& ErrorText() const { return error_text_; }
  [[nodiscard]] const std::string& DataBaseName() const { return database_name_; }
  [[nodiscard]] const std::string& Server() const { return server_; }
  [[nodiscard]] bool OSAuthent() const { return os_authent_; }
  [[nodiscard]] const std::string& UserName() const { return user_name_; }
  [[nodiscard]] const std::string& Password() const { return password_; }
  [[nodiscard]] const std::string& NewPassword() const { return new_password_; }
  [[nodiscard]] const std::string& ApplicationName() const { return application_name_; }
  [[nodiscard]] bool Encrypt() const { return encrypt_; }

  // The process-wide opener; null restores the facade's factories. Set it before any
  // connection command runs on the server (it is read without a lock).
  static void SetDatabaseOpener(TDatabaseOpener opener);

  // Server: the local connection (owned), null before it was made.
  [[nodiscard]] TObject* DB() const { return db_.get(); }
  // Server: SQL commands attached and not yet run (not owned).
  [[nodiscard]] const std::vector<TDBCommand*>& Commands() const { return commands_; }
  // Server: appends cmd to the commands to run; returns its position.
  int32_t AttachCommand(TDBCommand* cmd);
  // Server: takes cmd off the commands to run (a host that frees it early).
  void DetachCommand(TDBCommand* cmd);

  bool CanSend() const override;
  void RequestReceived(TWebDBCommand& received_cmd) override;
  bool DoHandle_Server_wfNone(TCommandList& cmd_list) override;
  bool DoHandleReceived(TWebDBCommand& received_cmd) override;
  void ConnectionLost(const std::string& message) override;

protected:
  bool ReceiveData(TIOHandler* io_handler) override;
  bool SendData(TIOHandler* io_handler) override;

private:
  bool OpenDatabase();
  bool RunNextCommand();

  std::vector<TDBCommand*> commands_;
  int32_t command_index_ = -1;
  std::unique_ptr<TObject> db_;
  TDBConnectionState state_ = TDBConnectionState::csNone;
  TDBType db_type_ = TDBType::tUnknown;
  std::string connection_string_;
  std::string server_;
  bool os_authent_ = false;
  std::string user_name_;
  std::string application_name_;
  bool encrypt_ = false;
  std::string database_name_;
  std::string password_;
  std::string new_password_;
  std::string error_text_;
  // Client: the server confirmed it once, so a later request re-binds rather than opens.
  bool was_connected_ = false;
};

}  // namespace webdb
