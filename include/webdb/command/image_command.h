// The image command: "Image", the request id, then a BMP file as a stream with byte count.
#pragma once

#include "webdb/command/webdb_command.h"

namespace webdb {

class TImageCommand : public TWebDBCommand {
public:
  TImageCommand();
  // A command carrying bitmap (see SetData).
  explicit TImageCommand(const TObject* bitmap);

protected:
  // Writes the whole data stream as a stream with byte count; moves to wfRequestReceive.
  bool SendData(TIOHandler* io_handler) override;
  // Reads a stream with byte count into the data stream from its start.
  bool ReceiveData(TIOHandler* io_handler) override;
};

} // namespace webdb
