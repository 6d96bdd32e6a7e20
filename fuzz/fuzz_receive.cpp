// Fuzzes Receive over a byte buffer: messages read one after another until the bytes end or
// are refused, on the side the first byte picks (every registered command's payload reader).
#include <cstdint>
#include <string>

#include "webdb/command/webdb_command.h"
#include "webdb/platform/exceptions.h"

using namespace webdb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  RegisterCommandClasses();  // once; later calls do nothing
  const auto side = data[0] & 1 ? TWebDBCommand::TSide::sClient : TWebDBCommand::TSide::sServer;
  TIOHandler io(std::make_unique<TMemoryTransport>(std::string(reinterpret_cast<const char*>(data) + 1, size - 1)));
  io.SetMaxMessageSize(1 << 16);
  try {
    for (int i = 0; i < 16 && io.Readable(0); ++i) {
      std::unique_ptr<TWebDBCommand> cmd = TWebDBCommand::Receive(&io, side);
      if (cmd) (void)cmd->GetItemVarArray(0);
    }
  } catch (const Exception&) {
  }
  return 0;
}
