// The acknowledgement of a request: "RequestReceived", the request id, and the line block of
// the server's id and "Ok".
#pragma once

#include <string>

#include "webdb/command/webdb_command.h"

namespace webdb {

class TRequestReceivedCommand : public TWebDBCommand {
public:
  TRequestReceivedCommand() = default;
  // An acknowledgement of command from the server server_id, ready to send (wfSend).
  TRequestReceivedCommand(const TWebDBCommand& command, std::string server_id);

protected:
  // Base SendData, then wfCompleated and the line block of the server id and "Ok".
  bool SendData(TIOHandler* io_handler) override;
  // Reads the line block: server id from line 0; true (and wfCompleated) when line 1 is "Ok"
  // in any letter case. Fewer than two lines raise EArgumentOutOfRange.
  bool ReceiveData(TIOHandler* io_handler) override;
};

} // namespace webdb
