// The byte form of a REST request parameter, as command items carry it.
#include <string>

#include "platform/byte_order.h"
#include "webdb/db/rest_types.h"
#include "webdb/platform/exceptions.h"

namespace webdb {
namespace {

// Writes a 4-byte little-endian length and then the bytes, so "ab" becomes 02 00 00 00 61 62. A
// text longer than INT32_MAX bytes is refused because its length would not fit the signed prefix.
void AppendText(std::string& out, const std::string& text) {
  if (text.size() > static_cast<size_t>(INT32_MAX))
    throw EArgumentOutOfRange("TRESTParameter.GetAsBytes: text of " + std::to_string(text.size()) + " bytes");
  bytes::AppendLE<int32_t>(out, static_cast<int32_t>(text.size()));
  out.append(text);
}

// Reads a length-prefixed text at pos when a length is there; "" otherwise.
std::string TakeText(std::string_view in, size_t& pos, const char* field) {
  // Fewer than four bytes left means the field is absent. The result is empty and pos stays put,
  // so a short tail reads as defaults instead of failing.
  if (in.size() - pos <= 3) return {};
  const auto len = bytes::LoadLE<int32_t>(in.data() + pos);
  if (len < 0 || static_cast<size_t>(len) > in.size() - pos - 4)
    throw EProtocolError(std::string("TRESTParameter.SetAsBytes: ") + field + " length " + std::to_string(len) +
                         " reaches past the end (" + std::to_string(in.size() - pos - 4) + " bytes left)");
  std::string text(in.substr(pos + 4, static_cast<size_t>(len)));
  pos += 4 + static_cast<size_t>(len);
  return text;
}

// Only the low byte of the 32-bit number is kept, so 0x00000103 gives 3; fewer than four bytes
// left gives 0.
uint8_t TakeNumberLowByte(std::string_view in, size_t& pos) {
  if (in.size() - pos <= 3) return 0;
  const auto n = bytes::LoadLE<int32_t>(in.data() + pos);
  pos += 4;
  return static_cast<uint8_t>(n & 0xFF);
}

} // namespace

std::string TRESTParameter::GetAsBytes() const {
  std::string out;
  AppendText(out, Name);
  AppendText(out, Value);
  bytes::AppendLE<int32_t>(out, static_cast<int32_t>(Kind));
  bytes::AppendLE<int32_t>(out, static_cast<int32_t>(Options));
  return out;
}

// Every field is read into a local first and assigned only after all reads succeed, so a throw
// from TakeText leaves the parameter unchanged.
void TRESTParameter::SetAsBytes(std::string_view bytes) {
  size_t pos = 0;
  std::string name = TakeText(bytes, pos, "Name");
  std::string value = TakeText(bytes, pos, "Value");
  const uint8_t kind = TakeNumberLowByte(bytes, pos);
  const uint8_t options = TakeNumberLowByte(bytes, pos);
  Name = std::move(name);
  Value = std::move(value);
  Kind = static_cast<TRESTRequestParameterKind>(kind);
  Options = options;
}

} // namespace webdb
