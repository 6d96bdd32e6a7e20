// Fuzzes the I/O handler's readers (lines, line blocks, streams with byte count, bytes) over an
// in-memory transport; the first byte of each step picks the element to read.
#include <cstdint>
#include <string>

#include "webdb/platform/exceptions.h"
#include "webdb/platform/io_handler.h"

using namespace webdb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TIOHandler io(std::make_unique<TMemoryTransport>(std::string(reinterpret_cast<const char*>(data), size)));
  io.SetMaxMessageSize(1 << 16);
  try {
    for (int step = 0; step < 64 && io.Readable(0); ++step) {
      switch (io.ReadByte() % 4) {
        case 0: (void)io.ReadLn(); break;
        case 1: (void)io.ReadLineBlock(); break;
        case 2: {
          TMemoryStream s;
          io.ReadStream(s);
          break;
        }
        default: (void)io.InputBufferIsEmpty(); break;
      }
    }
  } catch (const Exception&) {
  }
  return 0;
}
