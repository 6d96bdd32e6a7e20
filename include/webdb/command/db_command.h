// The SQL command "DBCommand": one SQL operation of a remote database handle, carried to the
// server, run there on the connection a "DBConnection" opened, and its result carried back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "webdb/command/webdb_command.h"
#include "webdb/platform/memtable.h"
#include "webdb/platform/variant.h"

namespace webdb {

class TDBConnectionCommand;

// The text a connection lost under a command leaves in its error: "connection to HOST:PORT lost".
[[nodiscard]] std::string ConnectionLostText(const std::string& host, uint16_t port);
// The answer to a command naming a connection the server does not hold.
inline constexpr const char* kUnknownConnectionText = "unknown connection";

class TDBCommand : public TWebDBCommand {
public:
  enum class TState : uint8_t {
    sNone = 0,
    sWFSend = 1,
    sWFSetup = 2,
    sWFRun = 3,
    sWFResult = 4,
    sCompleated = 5,
    sCompleatedErr = 6
  };
  enum class TCalledFor : uint8_t {
    cfNone = 0,
    cfDoSQL = 1,
    cfVarSQL = 2,
    cfDsSQL = 3,
    cfError = 4,
    cfInsertDs = 5
  };

  // Item positions.
  static constexpr int32_t kSQL = 0, kWithThread = 1, kParameters = 2, kFieldNames = 3, kResult = 4,
                           kDataSet = 5, kTableName = 6, kJEFields = 7;
  // A server answers a command naming an unknown connection once it has waited this long.
  static constexpr double kUnknownConnectionSeconds = 1.0;

  // Used by Receive: function name "DBCommand".
  TDBCommand();
  // Client side, bound to connection (not owned). Raises for null
  // ("TDBCommand.Create: Connection can not be null!") and for an object that is no
  // connection command ("TDBCommand.Create: Connection should inherits from
  // TDBConnectionCommand!").
  explicit TDBCommand(TObject* connection);
  ~TDBCommand() override;

  // Request loaders (client). Each prepares the command only when it is not in progress and
  // the connection is connected (a connection still opening is waited for, see
  // IsConnectionOk); true when it did. Parameters keep their kinds on the line.
  bool DoSQL(const std::string& ASQL, bool AWithThread = false);
  bool DoSQL(const std::string& ASQL, const TValues& AParameters, bool AWithThread = false);
  bool GetSQLResult(const std::string& ASQL, const TValues& AParameters, bool AWithThread = false);
  bool GetSQLResult(const TStrArray& AFieldNames, const std::string& ASQL,
                    const TValues& AParameters, bool AWithThread = false);
  bool InsertDataSet(TDataSet* ADs, const std::string& ATableName, bool AJustExistsFields = false);

  void Init(TState AState, TWaitFor AWaitFor, TCalledFor ACalledFor, const std::string& ASQL,
            bool AWithThread, const TStrArray& AFieldNames, const TValues& AParameters,
            TDataSet* ADataSet, const std::string& ATableName, bool AJustExistsFields);
  // Whether the connection is connected. One still opening is waited for on the GUI thread,
  // messages running, until it settles or its time-out passes; elsewhere that wait raises.
  bool IsConnectionOk();
  // The data stream := items 0, 1, 2, 3, 5, 6, 7 as item-stream records.
  void WriteDataMemToRequest();

  [[nodiscard]] TDBConnectionCommand* Connection() const { return connection_; }
  void SetConnection(TDBConnectionCommand* value) { connection_ = value; }
  [[nodiscard]] const std::string& ConnectionId() const { return connection_id_; }
  [[nodiscard]] TState State() const { return state_; }
  [[nodiscard]] TCalledFor CalledFor() const { return called_for_; }
  // Answered (with a result or an error) or timed out.
  [[nodiscard]] bool IsCompleated() const;
  [[nodiscard]] bool HasResult() const { return state_ == TState::sCompleated; }
  [[nodiscard]] bool HasError() const { return state_ == TState::sCompleatedErr; }

  [[nodiscard]] std::string SQL() { return GetItemStr(kSQL); }
  [[nodiscard]] bool WithThread() { return GetItemBool(kWithThread); }
  [[nodiscard]] TValues Parameters() { return GetItemVarArray(kParameters); }
  [[nodiscard]] TStrArray FieldNames() { return GetItemStrArray(kFieldNames); }
  [[nodiscard]] bool ResultBool() { return GetItemBool(kResult); }
  [[nodiscard]] TValues ResultData() { return GetItemVarArray(kResult); }
  [[nodiscard]] std::string ResultErr() { return GetItemStr(kResult); }
  [[nodiscard]] std::string TableName() { return GetItemStr(kTableName); }
  [[nodiscard]] bool JEFields() { return GetItemBool(kJEFields); }

  // Result of cfDsSQL; null otherwise. Freed with the command while FreeResultDsOnDestroy.
  [[nodiscard]] TMemTable* ResultDs() const { return ds_.get(); }
  // Hands the result dataset to the caller (FreeResultDsOnDestroy then no longer matters).
  [[nodiscard]] std::unique_ptr<TMemTable> TakeResultDs() { return std::move(ds_); }
  // Copies value's structure and rows into the result dataset (made when missing).
  void SetResultDs(TDataSet& value);
  void ReCreateResultDs();
  [[nodiscard]] bool FreeResultDsOnDestroy() const { return free_result_ds_; }
  void SetFreeResultDsOnDestroy(bool value) { free_result_ds_ = value; }

  // Server: runs the operation on the connection's local database; with can_go_to_next the
  // answer is prepared and the command waits to be sent.
  void RunCommand(bool& CanGoToNext);

  // Server: ends the command with the error message at once (its connection failed or went
  // away); the answer is prepared and the command waits to be sent.
  void Abort(const std::string& message);

  bool CanSend() const override;
  void RequestReceived(TWebDBCommand& received_cmd) override;
  bool DoHandle_Server_wfNone(TCommandList& cmd_list) override;
  bool DoHandleReceived(TWebDBCommand& received_cmd) override;
  void ConnectionLost(const std::string& message) override;

protected:
  bool ReceiveData(TIOHandler* io_handler) override;
  bool SendData(TIOHandler* io_handler) override;

private:
  bool Ready();
  void Fail(const std::string& message);
  void PrepareAnswer();

  TDBConnectionCommand* connection_ = nullptr;
  std::string connection_id_;
  TState state_ = TState::sNone;
  TCalledFor called_for_ = TCalledFor::cfNone;
  std::unique_ptr<TMemTable> ds_;
  bool free_result_ds_ = true;
  double received_time_ = 0;  // server: when the request arrived, for the unknown-connection answer
};

}  // namespace webdb
