// The image command.
#include "webdb/command/image_command.h"

namespace webdb {

TImageCommand::TImageCommand() { SetFunc("Image"); }

TImageCommand::TImageCommand(const TObject* bitmap) : TImageCommand() { SetData(bitmap); }

// The whole data stream is written from its start, the send time is stamped, and the command then
// waits for confirmation of receipt.
bool TImageCommand::SendData(TIOHandler* io_handler) {
  if (!io_handler) return false;
  Data().SetPosition(0);
  io_handler->WriteStream(Data());
  SetSentTime(ClockNow());
  SetWaitFor(TWaitFor::wfRequestReceive);
  return true;
}

// The stream is rewound after reading so readers start at the image's first byte.
bool TImageCommand::ReceiveData(TIOHandler* io_handler) {
  Data().SetPosition(0);
  io_handler->ReadStream(Data());
  Data().SetPosition(0);
  return true;
}

} // namespace webdb
