// Fuzzes the item decoders: one value, value arrays, string arrays and item-stream records.
// The first byte picks the decoder; a decoded value must encode and decode to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "webdb/command/webdb_command.h"
#include "webdb/platform/exceptions.h"

using namespace webdb;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void Values(std::string_view in) {
  const TValues values = BytesToTValues(in);
  TBytes once;
  AddBytes(values, once);
  TBytes twice;
  AddBytes(BytesToTValues(once), twice);
  Check(once == twice);
}

void Strings(std::string_view in) {
  const TStrArray strings = BytesToTStrArray(in);
  TBytes once;
  AddBytes(strings, once);
  Check(BytesToTStrArray(once) == strings);
}

void OneValue(std::string_view in) {
  const Variant v = BytesToVariant(in);
  TBytes once;
  AddBytes(v, once);
  TBytes twice;
  AddBytes(BytesToVariant(once), twice);
  Check(once == twice);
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
      case 0: OneValue(in); break;
      case 1: Values(in); break;
      case 2: Strings(in); break;
      default: ItemStream(in); break;
    }
  } catch (const Exception&) {
    // Refused input: the decoders raise clear errors for what they cannot read.
  }
  return 0;
}
