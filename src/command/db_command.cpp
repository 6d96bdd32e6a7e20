// The SQL command: request loaders and the request on the client, attaching to its connection
// and running the operation on the server, and the answer in both directions.
#include "webdb/command/db_command.h"

#include <charconv>

#include "webdb/command/command_list.h"
#include "webdb/command/db_connection_command.h"
#include "webdb/command/gui_wait.h"
#include "webdb/db/tdb.h"
#include "webdb/platform/dataset_format.h"
#include "webdb/platform/exceptions.h"

namespace webdb {
namespace {

// The request items, in the order WriteDataMemToRequest writes them on the client and ReceiveData
// reads them back on the server, so both sides must keep this same list and order. The result item
// is not among them because the answer carries it on its own.
constexpr int32_t kRequestItems[] = {
    TDBCommand::kSQL,     TDBCommand::kWithThread, TDBCommand::kParameters, TDBCommand::kFieldNames,
    TDBCommand::kDataSet, TDBCommand::kTableName,  TDBCommand::kJEFields};

// The operation code of a code line; false when the line is no known code.
bool ParseCalledFor(const std::string& text, TDBCommand::TCalledFor& out) {
  // The whole text must be a decimal from 0 to 5: "3" gives code 3, while "3x" fails because the
  // parse stops before the end, and "", "-1" and "6" fail as well. On failure out is left
  // unchanged.
  int value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end || value < 0 || value > 5)
    return false;
  out = static_cast<TDBCommand::TCalledFor>(value);
  return true;
}

// The decimal text of the code that ParseCalledFor reads back, e.g. code 2 becomes "2".
std::string CodeLine(TDBCommand::TCalledFor value) {
  return std::to_string(static_cast<int>(value));
}

}  // namespace

// For example, host "db" and port 8080 give "connection to db:8080 lost".
std::string ConnectionLostText(const std::string& host, uint16_t port) {
  return "connection to " + host + ":" + std::to_string(port) + " lost";
}

TDBCommand::TDBCommand() {
  SetFunc("DBCommand");
}

// Only this constructor sets the client side. The connection must be a TDBConnectionCommand, and
// any other object, or null, throws before anything is stored.
TDBCommand::TDBCommand(TObject* connection) : TDBCommand() {
  if (!connection)
    throw Exception("TDBCommand.Create: Connection can not be null!");
  auto* conn = dynamic_cast<TDBConnectionCommand*>(connection);
  if (!conn)
    throw Exception("TDBCommand.Create: Connection should inherits from TDBConnectionCommand!");
  SetSide(TSide::sClient);
  connection_ = conn;
}

// When free_result_ds_ is true, the unique_ptr destroys the result table as usual.
TDBCommand::~TDBCommand() {
  if (!free_result_ds_)
    (void)ds_.release();  // the caller took it through ResultDs
}

// A new request is accepted only while idle or after an earlier one finished, with or without
// error. Any waiting state refuses, and then the connection itself must be usable.
bool TDBCommand::Ready() {
  if (state_ != TState::sNone && state_ != TState::sCompleated && state_ != TState::sCompleatedErr)
    return false;
  return IsConnectionOk();
}

// False means nothing changed. True means only that the request is queued for sending in sWFSend,
// not that the SQL ran.
bool TDBCommand::DoSQL(const std::string& ASQL, bool AWithThread) {
  if (!Ready())
    return false;
  Init(TState::sWFSend, TWaitFor::wfSend, TCalledFor::cfDoSQL, ASQL, AWithThread, {}, {}, nullptr,
       {}, false);
  return true;
}

bool TDBCommand::DoSQL(const std::string& ASQL, const TValues& AParameters, bool AWithThread) {
  if (!Ready())
    return false;
  Init(TState::sWFSend, TWaitFor::wfSend, TCalledFor::cfDoSQL, ASQL, AWithThread, {}, AParameters,
       nullptr, {}, false);
  return true;
}

// cfDsSQL: the answer comes back as a whole dataset.
bool TDBCommand::GetSQLResult(const std::string& ASQL, const TValues& AParameters,
                              bool AWithThread) {
  if (!Ready())
    return false;
  Init(TState::sWFSend, TWaitFor::wfSend, TCalledFor::cfDsSQL, ASQL, AWithThread, {}, AParameters,
       nullptr, {}, false);
  return true;
}

// cfVarSQL: the answer is a value array for the named fields.
bool TDBCommand::GetSQLResult(const TStrArray& AFieldNames, const std::string& ASQL,
                              const TValues& AParameters, bool AWithThread) {
  if (!Ready())
    return false;
  Init(TState::sWFSend, TWaitFor::wfSend, TCalledFor::cfVarSQL, ASQL, AWithThread, AFieldNames,
       AParameters, nullptr, {}, false);
  return true;
}

// cfInsertDs sends no SQL and no thread flag, only the dataset, the table name and the
// existing-fields flag.
bool TDBCommand::InsertDataSet(TDataSet* ADs, const std::string& ATableName,
                               bool AJustExistsFields) {
  if (!Ready())
    return false;
  Init(TState::sWFSend, TWaitFor::wfSend, TCalledFor::cfInsertDs, {}, false, {}, {}, ADs,
       ATableName, AJustExistsFields);
  return true;
}

// Parameters keep their own kinds (the value-array encoding carries them), so a NULL stays
// NULL and a number stays a number on the server, as on a local connection.
void TDBCommand::Init(TState AState, TWaitFor AWaitFor, TCalledFor ACalledFor,
                      const std::string& ASQL, bool AWithThread, const TStrArray& AFieldNames,
                      const TValues& AParameters, TDataSet* ADataSet, const std::string& ATableName,
                      bool AJustExistsFields) {
  // Every request item is set on each call, so values from an earlier request never carry over,
  // and the result is cleared before a new one arrives.
  SetItemStr(kSQL, ASQL);
  SetItemBool(kWithThread, AWithThread);
  called_for_ = ACalledFor;
  state_ = AState;
  SetWaitFor(AWaitFor);
  SetSentTime(ClockNow());
  SetItemStrArray(kFieldNames, AFieldNames);
  SetItemVarArray(kParameters, AParameters);
  SetItem(kResult, {});
  SetItemDataSet(kDataSet, ADataSet);
  SetItemStr(kTableName, ATableName);
  SetItemBool(kJEFields, AJustExistsFields);
  // This must come last so the stream holds the values set above.
  WriteDataMemToRequest();
}

// While the connection is still opening, this waits on the GUI thread for up to the connection's
// timeout, and WaitProcessingMessages throws off that thread. The answer is then Connected()
// whether or not the wait ended in time.
bool TDBCommand::IsConnectionOk() {
  if (!connection_)
    return false;
  if (connection_->Opening())
    WaitProcessingMessages([this] { return !connection_->Opening(); }, connection_->TimeOut(),
                           "TDBCommand.IsConnectionOk");
  return connection_->Connected();
}

void TDBCommand::WriteDataMemToRequest() {
  Data_MemoryStream().Clear();
  for (const int32_t index : kRequestItems)
    WriteItemDataMem(index);
}

bool TDBCommand::IsCompleated() const {
  // A timed-out command counts as completed even though state_ keeps its waiting value.
  return state_ == TState::sCompleated || state_ == TState::sCompleatedErr || IsTimeOut();
}

// The rows are copied into a memory table, which is created on first use.
void TDBCommand::SetResultDs(TDataSet& value) {
  if (!ds_)
    ds_ = std::make_unique<TMemTable>();
  ds_->CopyDataSet(value);
}

// A table the caller owns is released, not deleted, before the new one replaces it. Otherwise the
// assignment destroys the old table.
void TDBCommand::ReCreateResultDs() {
  if (!free_result_ds_)
    (void)ds_.release();
  ds_ = std::make_unique<TMemTable>();
}

// The client sends its request once, in sWFSend. The server sends its answer only after the run
// completes.
bool TDBCommand::CanSend() const {
  if (Side() == TSide::sClient)
    return state_ == TState::sWFSend;
  return state_ == TState::sCompleated || state_ == TState::sCompleatedErr;
}

bool TDBCommand::SendData(TIOHandler* io_handler) {
  // A client command in any other state has WaitFor cleared so it is not offered for sending
  // again.
  if (Side() == TSide::sClient && state_ != TState::sWFSend) {
    SetWaitFor(TWaitFor::wfNone);
    return false;
  }
  if (!TWebDBCommand::SendData(io_handler))
    return false;
  // Wire order after the base data: the code line, then the request id (client only), then the
  // data stream. ReceiveData on the server reads the same order.
  io_handler->WriteLn(CodeLine(called_for_));
  if (Side() == TSide::sClient)
    io_handler->WriteLn(connection_->RequestId());
  Data().SetPosition(0);
  io_handler->WriteStream(Data());
  if (Side() == TSide::sClient) {
    SetSentTime(ClockNow());
    // The client now waits for the server to confirm receipt, and RequestReceived then moves it to
    // wfReceive.
    state_ = TState::sWFResult;
    SetWaitFor(TWaitFor::wfRequestReceive);
  } else {
    SetWaitFor(TWaitFor::wfCompleated);
  }
  return true;
}

// On the client this object is only a copy that holds the answer's code line and stream. On the
// server only a fresh command in sNone accepts a request.
bool TDBCommand::ReceiveData(TIOHandler* io_handler) {
  TWebDBCommand::ReceiveData(io_handler);
  if (Side() == TSide::sClient) {
    // A copy of an answer: the code line and the stream, taken over by DoHandleReceived.
    SetRcvCmd(io_handler->ReadLn());
    Data_MemoryStream().Clear();
    io_handler->ReadStream(Data());
    return true;
  }
  if (state_ != TState::sNone)
    return false;
  const std::string code = io_handler->ReadLn();
  connection_id_ = io_handler->ReadLn();
  Data_MemoryStream().Clear();
  io_handler->ReadStream(Data());
  Data().SetPosition(0);
  // The code is checked only after the whole request has been read off the handler.
  if (!ParseCalledFor(code, called_for_))
    throw EProtocolError("TDBCommand.ReceiveData: operation code \"" + code + "\" is unknown");
  for (const int32_t index : kRequestItems)
    ReadItemDataMem(index);
  received_time_ = ClockNow();
  // sWFSetup hands the command to DoHandle_Server_wfNone, which looks for its connection.
  state_ = TState::sWFSetup;
  SetWaitFor(TWaitFor::wfNone);
  return true;
}

void TDBCommand::RequestReceived(TWebDBCommand&) {
  SetWaitFor(TWaitFor::wfReceive);
}

// cfDsSQL answers hold a saved dataset. Every other answer holds the result item, and cfError ends
// in sCompleatedErr. A parse or load exception is turned into an error result through Fail, so the
// waiting client always reaches wfPickup.
bool TDBCommand::DoHandleReceived(TWebDBCommand& received_cmd) {
  if (!TWebDBCommand::DoHandleReceived(received_cmd) || Side() != TSide::sClient)
    return false;
  TMemoryStream& in = received_cmd.Data_MemoryStream();
  in.SetPosition(0);
  TCalledFor code = TCalledFor::cfNone;
  try {
    if (!ParseCalledFor(received_cmd.RcvCmd(), code))
      throw EProtocolError("the answer's operation code \"" + received_cmd.RcvCmd() +
                           "\" is unknown");
    called_for_ = code;
    if (code == TCalledFor::cfDsSQL) {
      ReCreateResultDs();
      LoadDataSet(*ds_, in.Bytes());
    } else {
      ReadItemDataMem(kResult, &in);
    }
    state_ = code == TCalledFor::cfError ? TState::sCompleatedErr : TState::sCompleated;
  } catch (const std::exception& e) {
    Fail(std::string("TDBCommand: malformed answer: ") + e.what());
  }
  SetWaitFor(TWaitFor::wfPickup);
  return true;
}

// Only a command waiting for its result fails. Commands not yet sent or already completed keep
// their state.
void TDBCommand::ConnectionLost(const std::string& message) {
  if (state_ != TState::sWFResult)
    return;
  Fail(message);
  SetWaitFor(TWaitFor::wfPickup);
}

// Setting cfError makes PrepareAnswer send the message as the result item.
void TDBCommand::Fail(const std::string& message) {
  state_ = TState::sCompleatedErr;
  called_for_ = TCalledFor::cfError;
  SetItemStr(kResult, message);
}

// The connection is found by the request id the client sent. If it is missing, on the client side,
// or neither connected nor opening, the command keeps retrying until kUnknownConnectionSeconds
// have passed since receipt (ClockNow is in days, hence the 86400), then answers with an error.
bool TDBCommand::DoHandle_Server_wfNone(TCommandList& cmd_list) {
  if (Side() != TSide::sServer || state_ != TState::sWFSetup)
    return false;
  const int32_t index = cmd_list.IndexOfRequestId(connection_id_);
  auto* conn = index < 0 ? nullptr : dynamic_cast<TDBConnectionCommand*>(cmd_list.Items(index));
  if (!conn || conn->Side() != TSide::sServer || !(conn->Connected() || conn->Opening())) {
    // Asked again on the host's next round; answered once the connection has had its chance.
    if ((ClockNow() - received_time_) * 86400.0 < kUnknownConnectionSeconds)
      return false;
    Abort(kUnknownConnectionText);
    return true;
  }
  if (conn->AttachCommand(this) < 0)
    return false;
  connection_ = conn;
  // sWFRun lets the connection's RunNextCommand pick this command up.
  state_ = TState::sWFRun;
  return true;
}

// The server runs the SQL on the thread that drives the connection, which is never the GUI
// thread of a client, so the background-thread flag is not applied here.
void TDBCommand::RunCommand(bool& CanGoToNext) {
  // Without a connection or database the state stays unchanged and no answer is prepared.
  if (!connection_ || !connection_->DB())
    return;
  try {
    TDB db(connection_->DB());
    const std::string sql = SQL();
    switch (called_for_) {
      case TCalledFor::cfDoSQL: {
        const TValues params = Parameters();
        // Without parameters the overload that takes none is used. The false passed here is the
        // background-thread flag.
        SetItemBool(kResult, params.empty() ? db.DoSQL(sql, false) : db.DoSQL(sql, params, false));
        break;
      }
      case TCalledFor::cfVarSQL:
        SetItemVarArray(kResult, db.GetSQLResult(FieldNames(), sql, Parameters(), false));
        break;
      case TCalledFor::cfDsSQL: {
        // A null dataset is reported as an error answer instead of an empty result.
        std::unique_ptr<TDataSet> result = db.GetSQLResult(sql, Parameters(), false);
        if (!result)
          throw EDatabaseError("TDBCommand.RunCommand: the query gave no dataset");
        ReCreateResultDs();
        SetResultDs(*result);
        break;
      }
      case TCalledFor::cfInsertDs:
        SetItemBool(kResult, db.InsertDataSet(GetItemDataSet(kDataSet), TableName(), JEFields()));
        break;
      // Other codes run nothing but still complete as sCompleated.
      default:
        break;
    }
    state_ = TState::sCompleated;
  } catch (const std::exception& e) {
    // Any exception becomes an error answer carrying its message.
    Fail(e.what());
  } catch (...) {
    Fail("TDBCommand.RunCommand: unknown error");
  }
  // When the caller passes false, the result stays unsent and WaitFor is not changed.
  if (!CanGoToNext)
    return;
  PrepareAnswer();
  SetWaitFor(TWaitFor::wfSend);
}

// Clearing connection_ keeps the command from using a connection that is going away. It then
// answers at once with the error.
void TDBCommand::Abort(const std::string& message) {
  connection_ = nullptr;
  Fail(message);
  PrepareAnswer();
  SetWaitFor(TWaitFor::wfSend);
}

// The layout must match what DoHandleReceived decodes: dataset bytes for cfDsSQL, otherwise the
// result item, which is also where Fail puts every error message.
void TDBCommand::PrepareAnswer() {
  TMemoryStream& data = Data_MemoryStream();
  data.Clear();
  if (called_for_ == TCalledFor::cfDsSQL && ds_) {
    SaveDataSet(*ds_, data.MutableBytes());
  } else {
    WriteItemDataMem(kResult);
  }
  data.SetPosition(0);
}

}  // namespace webdb
