// Fuzzes the item decoders: one value, value arrays, string arrays and item-stream records.
// The first byte picks the decoder; a decoded value must encode and decode to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "webdb/command/webdb_command.h"
#include "webdb/platform/exceptions.h"

using namespace webdb;

namespace {

// What decode makes of the input must encode to bytes that decode to the same encoding.
template <class Decode> void EncodesStably(std::string_view in, Decode decode) {
  TBytes once;
  AddBytes(decode(in), once);
  TBytes twice;
  AddBytes(decode(once), twice);
  if (once != twice) std::abort();
}

void ItemStream(std::string_view in) {
  TWebDBCommand cmd;
  TMemoryStream src{std::string(in)};
  for (int32_t i = 0; src.Remaining() > 0; ++i) {
    cmd.ReadItemDataMem(i % 8, &src);
    (void)cmd.GetItemVarArray(i % 8);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    switch (data[0] % 4) {
      case 0: EncodesStably(in, BytesToVariant); break;
      case 1: EncodesStably(in, BytesToTValues); break;
      case 2: EncodesStably(in, BytesToTStrArray); break;
      default: ItemStream(in); break;
    }
  } catch (const Exception&) {
    // Refused input: the decoders raise clear errors for what they cannot read.
  }
  return 0;
}
