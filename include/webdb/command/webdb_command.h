// TWebDBCommand: a command that travels over the line protocol as a message (function line,
// request-id line, payload), with its wait state, side, time-out and the function-name registry.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "webdb/command/command.h"
#include "webdb/platform/io_handler.h"
#include "webdb/platform/stream.h"

namespace webdb {

class TCommandList;
class TWebDBCommand;

// A class found by function name: makes a new command of that class (its parameterless
// constructor). The caller owns the result.
using TWebDBCommandClass = std::unique_ptr<TWebDBCommand> (*)();

// The GUID text form of the empty GUID.
inline constexpr const char* kEmptyGuidText = "{00000000-0000-0000-0000-000000000000}";

class TWebDBCommand : public TCommand {
public:
  enum class TWaitFor : uint8_t { wfNone = 0, wfSend = 1, wfReceive = 2, wfRequestReceive = 3, wfCompleated = 4, wfPickup = 5 };
  enum class TSide : uint8_t { sServer = 0, sClient = 1 };
  // The clock the sent time and the time-out read: local date-time (days since 1899-12-30).
  using TClock = double (*)();

  TWebDBCommand();
  ~TWebDBCommand() override;

  // The data stream: payload is built here before sending and lands here when received.
  [[nodiscard]] TStream& Data() { return *data_; }
  [[nodiscard]] TMemoryStream& Data_MemoryStream() { return *data_; }
  // Replaces the data stream's content with value saved as a BMP file. Raises when value is
  // null ("TWebDBCommand.SetData: Value not assigned!") or not a bitmap; the stream is then
  // unchanged.
  void SetData(const TObject* value);

  [[nodiscard]] TSide Side() const { return side_; }
  void SetSide(TSide value) { side_ = value; }
  [[nodiscard]] TWaitFor WaitFor() const { return wait_for_; }
  void SetWaitFor(TWaitFor value) { wait_for_ = value; }
  [[nodiscard]] double SentTime() const { return sent_time_; }
  [[nodiscard]] const std::string& ServerId() const { return server_id_; }
  void SetServerId(std::string value) { server_id_ = std::move(value); }
  [[nodiscard]] const std::string& ClientId() const { return client_id_; }
  void SetClientId(std::string value) { client_id_ = std::move(value); }
  // Reply word of a received answer.
  [[nodiscard]] const std::string& RcvCmd() const { return rcv_cmd_; }
  [[nodiscard]] int32_t TimeOut() const { return time_out_; }
  void SetTimeOut(int32_t seconds) { time_out_ = seconds; }
  // The client whose queue holds the command; not owned.
  [[nodiscard]] TObject* CmdHandler() const { return cmd_handler_; }
  void SetCmdHandler(TObject* value) { cmd_handler_ = value; }

  // Server: called from any thread when work that the command runs away from the host's round
  // has finished, so that the host goes over its list again at once instead of polling. The
  // host sets it before the command's first DoHandle_Server_wfNone; empty: nobody is woken.
  void SetOnServerWake(std::function<void()> value) { on_server_wake_ = std::move(value); }
  [[nodiscard]] const std::function<void()>& OnServerWake() const { return on_server_wake_; }

  // Server: whether the command's work runs away from the host's round right now (it calls
  // OnServerWake when that work ends); the host keeps such a command although its last
  // DoHandle_Server_wfNone did nothing.
  [[nodiscard]] virtual bool ServerBusy() const { return false; }

  // Whole seconds since the last successful SendData; 0 when not sent.
  [[nodiscard]] int64_t GetWaitedTime() const;
  [[nodiscard]] int64_t WaitedTime() const { return GetWaitedTime(); }
  // WaitedTime() > TimeOut().
  [[nodiscard]] bool GetIsTimeOut() const;
  [[nodiscard]] bool IsTimeOut() const { return GetIsTimeOut(); }

  // Appends item index to the data stream as one item-stream record (length, 4 bytes
  // little-endian, then the bytes).
  void WriteItemDataMem(int32_t index);
  // Reads one item-stream record from source (the data stream when null) into item index.
  // A record that ends early or is longer than MaxMessageSize() raises EProtocolError.
  void ReadItemDataMem(int32_t index, TMemoryStream* source = nullptr);

  // Reacts to the acknowledgement of this command: wfCompleated, server id taken over.
  virtual void RequestReceived(TWebDBCommand& received_cmd);
  // Sends this command as one message with the class-level Send.
  virtual bool Send(TIOHandler* io_handler);
  // Server-side work of a command in wfNone; the base does nothing and returns false.
  virtual bool DoHandle_Server_wfNone(TCommandList& cmd_list);
  // Takes over a received answer; the base accepts one with the same request id.
  virtual bool DoHandleReceived(TWebDBCommand& received_cmd);
  // Whether SendData would write a payload now; the class-level Send writes nothing at all
  // when it would not, so no message is ever left without its payload.
  [[nodiscard]] virtual bool CanSend() const { return true; }
  // The connection this command was sent on broke before its answer came (client side);
  // message names the server. The base completes the command, so the client frees it.
  virtual void ConnectionLost(const std::string& message);
  // Server: whether the host may drop this command now, its last answer written. The base says
  // so once the command reached wfCompleated; a command with another final state overrides it.
  [[nodiscard]] virtual bool ServerFinished() const;

  // Writes command as one message: a new request id if it has none, the function line, the
  // request-id line, then its payload. False (nothing written) without an I/O handler, and
  // also when the command's CanSend is false, which moves it to wfNone.
  static bool Send(TIOHandler* io_handler, TWebDBCommand& command);
  // Writes an acknowledgement of command: its function line and request-id line, then the
  // line block of server_id and "Ok". False (nothing written) without an I/O handler or
  // when command has no request id.
  static bool Send_RequestReceived(TIOHandler* io_handler, const TWebDBCommand& command,
                                   const std::string& server_id);
  // Reads one message and returns the command it describes (the caller owns it); null for a
  // function name nobody registered, when only the function line has been read.
  static std::unique_ptr<TWebDBCommand> Receive(TIOHandler* io_handler, TSide side);

  // The function-name registry; names compare without regard to ASCII letter case, the
  // first registered match wins. Null for a name nobody registered.
  static TWebDBCommandClass GetFunctionClass(std::string_view func);
  // Adds a class under a name (after those already there). RegisterCommandClasses adds the
  // system's own classes; a program or test adds its own the same way.
  static void RegisterFunctionClass(std::string name, TWebDBCommandClass cls);

  // The clock behind SentTime and the time-out; null restores the wall clock. Tests inject one.
  static void SetClock(TClock clock);
  [[nodiscard]] static double ClockNow();

protected:
  // Reads the payload; the base reads nothing, clears the sent time and returns to wfNone.
  virtual bool ReceiveData(TIOHandler* io_handler);
  // Writes the payload; the base writes nothing, records the sent time, moves to wfReceive.
  virtual bool SendData(TIOHandler* io_handler);
  void SetSentTime(double value) { sent_time_ = value; }
  void SetRcvCmd(std::string value) { rcv_cmd_ = std::move(value); }

private:
  std::unique_ptr<TMemoryStream> data_;
  TSide side_ = TSide::sServer;
  TWaitFor wait_for_ = TWaitFor::wfNone;
  double sent_time_ = 0;
  std::string server_id_ = kEmptyGuidText;
  std::string client_id_ = kEmptyGuidText;
  std::string rcv_cmd_;
  int32_t time_out_ = 20;
  TObject* cmd_handler_ = nullptr;
  std::function<void()> on_server_wake_;
};

// Registers the command classes of the system under their function names, in this order:
// "Image", "RequestReceived", "DBConnection", "DBCommand", "RESTCommand". The client and the server call it
// at start; later calls do nothing.
void RegisterCommandClasses();

// Registers T under name, made through its parameterless constructor.
template <class T> void RegisterCommandClass(const char* name) {
  TWebDBCommand::RegisterFunctionClass(name, [] { return std::unique_ptr<TWebDBCommand>(new T()); });
}

} // namespace webdb
