// TWebDBCommand: messages, the function-name registry, item-stream records and the time-out.
#include "webdb/command/webdb_command.h"

#include <atomic>
#include <cmath>
#include <cxxabi.h>
#include <mutex>
#include <typeinfo>
#include <vector>

#include "platform/byte_order.h"  // item-stream lengths are the host's own little-endian words
#include "webdb/platform/bitmap.h"
#include "webdb/platform/dataset.h"
#include "webdb/platform/datetime.h"
#include "webdb/platform/exceptions.h"
#include "webdb/platform/guid.h"
#include "webdb/platform/message_limit.h"

namespace webdb {
namespace {

// While no clock is set, ClockNow uses Now(). The pointer is atomic, so SetClock may be called
// from any thread.
std::atomic<TWebDBCommand::TClock> g_clock{nullptr};

// The registry, filled by explicit calls (RegisterCommandClasses first).
class Registry {
public:
  // Duplicates are not checked; Find returns the first match, so the earliest registration of a
  // name wins.
  void Add(std::string name, TWebDBCommandClass cls) {
    std::lock_guard lock(mutex_);
    entries_.push_back({std::move(name), cls});
  }
  TWebDBCommandClass Find(std::string_view name) {
    std::lock_guard lock(mutex_);
    for (const auto& e : entries_)
      if (SameText(e.name, name)) return e.cls;
    return nullptr;
  }

private:
  struct Entry {
    std::string name;
    TWebDBCommandClass cls;
  };
  std::mutex mutex_;
  std::vector<Entry> entries_;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

// The demangled type name without its namespace, such as "TBitmap" for webdb::TBitmap; when
// demangling fails, the mangled name is used as it is.
std::string ClassName(const TObject& obj) {
  const char* mangled = typeid(obj).name();
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  std::string s = status == 0 && name ? name.get() : mangled;
  const size_t colon = s.rfind("::");
  return colon == std::string::npos ? s : s.substr(colon + 2);
}

// Date-time values count in days: 1 day is 86,400,000 ms, so 0.5 gives 43,200,000.
int64_t WholeMilliseconds(double days) { return std::llround(days * 86400000.0); }

} // namespace

TWebDBCommand::TWebDBCommand() : data_(std::make_unique<TMemoryStream>()) {}

TWebDBCommand::~TWebDBCommand() = default;

void TWebDBCommand::SetClock(TClock clock) { g_clock.store(clock); }

double TWebDBCommand::ClockNow() {
  const TClock clock = g_clock.load();
  return clock ? clock() : Now();
}

void TWebDBCommand::SetData(const TObject* value) {
  if (!value) throw Exception("TWebDBCommand.SetData: Value not assigned!");
  const auto* bitmap = dynamic_cast<const TBitmap*>(value);
  if (!bitmap) throw Exception("TWebDBCommand.SetData: Value type \"" + ClassName(*value) + "\" can not assigned!");
  data_->Clear();
  bitmap->SaveToStream(*data_);
}

int64_t TWebDBCommand::GetWaitedTime() const {
  // A sent time of 0 means never sent, so the command has waited no time at all.
  if (sent_time_ == 0) return 0;
  // Both times are rounded to whole milliseconds and the difference is truncated to whole seconds.
  // llabs keeps the result positive when the clock goes back. Example: 2.9 s gives 2.
  return std::llabs(WholeMilliseconds(ClockNow()) - WholeMilliseconds(sent_time_)) / 1000;
}

// The comparison is strict: with a time-out of 30, the command times out only once 31 whole
// seconds have passed.
bool TWebDBCommand::GetIsTimeOut() const { return GetWaitedTime() > time_out_; }

// The length and bytes written here are what ReadItemDataMem reads back.
void TWebDBCommand::WriteItemDataMem(int32_t index) {
  const TBytes& item = GetItem(index);
  const int32_t len = static_cast<int32_t>(item.size());
  data_->WriteBuffer(&len, sizeof len);  // little-endian, as the host
  data_->WriteString(item);
}

void TWebDBCommand::ReadItemDataMem(int32_t index, TMemoryStream* source) {
  TMemoryStream& in = source ? *source : *data_;
  SetLengthForIndex(index);
  const int64_t left = in.Remaining();
  if (left < 4)
    throw EProtocolError("TWebDBCommand.ReadItemDataMem: item " + std::to_string(index) +
                         " has no length: only " + std::to_string(std::max<int64_t>(left, 0)) + " bytes left");
  int32_t len = 0;
  in.ReadBuffer(&len, 4);
  // A length is refused when it is negative, when it runs past the stream's end or when it is
  // above the message limit. The position goes back to the length word, so the stream is left
  // where it was before this call.
  if (len < 0 || len > left - 4 || static_cast<size_t>(len) > MaxMessageSize()) {
    in.SetPosition(in.Position() - 4);
    throw EProtocolError("TWebDBCommand.ReadItemDataMem: item " + std::to_string(index) + " length " +
                         std::to_string(len) + " reaches past the end (" + std::to_string(left - 4) +
                         " bytes left)");
  }
  TBytes item(static_cast<size_t>(len), '\0');
  in.ReadBuffer(item.data(), item.size());
  SetItem(index, std::move(item));
}

void TWebDBCommand::RequestReceived(TWebDBCommand& received_cmd) {
  // By default an acknowledgement completes the command and records which server took it.
  wait_for_ = TWaitFor::wfCompleated;
  server_id_ = received_cmd.ServerId();
}

bool TWebDBCommand::Send(TIOHandler* io_handler) { return Send(io_handler, *this); }

bool TWebDBCommand::DoHandle_Server_wfNone(TCommandList&) { return false; }

bool TWebDBCommand::DoHandleReceived(TWebDBCommand& received_cmd) {
  return received_cmd.RequestId() == RequestId();
}

bool TWebDBCommand::ReceiveData(TIOHandler*) {
  // Clearing the sent time means a received command never counts as timed out.
  sent_time_ = 0;
  wait_for_ = TWaitFor::wfNone;
  return true;
}

bool TWebDBCommand::SendData(TIOHandler* io_handler) {
  if (!io_handler) return false;
  sent_time_ = ClockNow();
  wait_for_ = TWaitFor::wfReceive;
  return true;
}

void TWebDBCommand::ConnectionLost(const std::string&) { wait_for_ = TWaitFor::wfCompleated; }

bool TWebDBCommand::ServerFinished() const { return wait_for_ == TWaitFor::wfCompleated; }

bool TWebDBCommand::Send(TIOHandler* io_handler, TWebDBCommand& command) {
  if (!io_handler) return false;
  if (!command.CanSend()) {
    // A command that cannot send leaves the send step: wfNone keeps it from being offered again.
    command.wait_for_ = TWaitFor::wfNone;  // out of the send step for good; nothing written
    return false;
  }
  // The id is made only on the first send, so a later send keeps the same id and answers still
  // match.
  if (command.RequestId().empty()) command.SetRequestId(NewGuidText());
  io_handler->WriteLn(command.Func());
  io_handler->WriteLn(command.RequestId());
  return command.SendData(io_handler);
}

bool TWebDBCommand::Send_RequestReceived(TIOHandler* io_handler, const TWebDBCommand& command,
                                         const std::string& server_id) {
  // Without a request id the client could not match the acknowledgement, so nothing is written.
  if (!io_handler || command.RequestId().empty()) return false;
  io_handler->WriteLn(command.Func());
  io_handler->WriteLn(command.RequestId());
  io_handler->WriteLineBlock({server_id, "Ok"});
  return true;
}

std::unique_ptr<TWebDBCommand> TWebDBCommand::Receive(TIOHandler* io_handler, TSide side) {
  if (!io_handler) return nullptr;
  std::string func = io_handler->ReadLn();
  const TWebDBCommandClass cls = GetFunctionClass(func);
  // An unknown function name returns null, and nothing after the name is read.
  if (!cls) return nullptr;
  std::unique_ptr<TWebDBCommand> cmd = cls();
  // The name is kept as received, since the registry lookup ignores case.
  cmd->SetFunc(std::move(func));
  cmd->SetSide(side);
  cmd->SetRequestId(io_handler->ReadLn());
  cmd->ReceiveData(io_handler);
  return cmd;
}

TWebDBCommandClass TWebDBCommand::GetFunctionClass(std::string_view func) { return TheRegistry().Find(func); }

void TWebDBCommand::RegisterFunctionClass(std::string name, TWebDBCommandClass cls) {
  TheRegistry().Add(std::move(name), cls);
}

} // namespace webdb
