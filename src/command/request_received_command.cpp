// The acknowledgement command.
#include "webdb/command/request_received_command.h"

#include "webdb/platform/dataset.h"
#include "webdb/platform/exceptions.h"

namespace webdb {

// The request id is copied so that the client's pending command, which DoHandleReceived matches by
// request id, pairs with this acknowledgement.
TRequestReceivedCommand::TRequestReceivedCommand(const TWebDBCommand& command, std::string server_id) {
  SetFunc("RequestReceived");
  SetRequestId(command.RequestId());
  SetServerId(std::move(server_id));
  SetWaitFor(TWaitFor::wfSend);
}

bool TRequestReceivedCommand::SendData(TIOHandler* io_handler) {
  if (!TWebDBCommand::SendData(io_handler)) return false;
  // An acknowledgement expects no reply, so the wfReceive set by the base send is replaced at
  // once.
  SetWaitFor(TWaitFor::wfCompleated);
  io_handler->WriteLineBlock({ServerId(), "Ok"});
  return true;
}

bool TRequestReceivedCommand::ReceiveData(TIOHandler* io_handler) {
  const TStrArray lines = io_handler->ReadLineBlock();
  // The server id is kept even from a block too short for the check below.
  if (!lines.empty()) SetServerId(lines[0]);
  if (lines.size() < 2)
    throw EArgumentOutOfRange("TRequestReceivedCommand.ReceiveData: the acknowledgement holds " +
                              std::to_string(lines.size()) + " lines, 2 expected");
  const bool ok = SameText(lines[1], "Ok");
  if (ok) SetWaitFor(TWaitFor::wfCompleated);
  return ok;
}

} // namespace webdb
