// The byte encodings of typed values inside command items: values, value arrays and string
// arrays, with decoders that check every count and length before reading or allocating.
#include <cstring>

#include "platform/byte_order.h"
#include "webdb/command/command.h"
#include "webdb/platform/exceptions.h"
#include "webdb/platform/message_limit.h"

namespace webdb {
namespace {

// Bad bytes from the peer raise EProtocolError, and a value that cannot be encoded raises
// EConvertError.
[[noreturn]] void Unsupported(const char* op, uint16_t code, bool decoding) {
  const std::string text = std::string("WebDBCommand_U.") + op + ": \"" + VarTypeName(code) + "\" type not support";
  if (decoding) throw EProtocolError(text);
  throw EConvertError(text);
}

[[noreturn]] __attribute__((noinline, cold)) void BadArray(const char* op, const std::string& text) {
  throw EProtocolError(std::string("WebDBCommand_U.") + op + ": " + text);
}

// Walks an array encoding (count, then length-prefixed elements): start runs once with the
// count after it is checked against the bytes there, then element once per entry.
template <class Start, class Element>
void ForEachElement(std::string_view bytes, const char* op, Start start, Element element) {
  // Three bytes or fewer count as an empty array and neither callback runs, which matches the
  // encoders writing nothing for an empty array.
  if (bytes.size() <= 3) return;
  if (bytes.size() > MaxMessageSize())
    BadArray(op, std::to_string(bytes.size()) + " bytes exceed the limit of " + std::to_string(MaxMessageSize()) +
                     " bytes");
  const auto count = bytes::LoadLE<int32_t>(bytes.data());
  // Because each element needs at least its 4-byte length, the count is bounded before reserve
  // runs. For example, 12 bytes allow at most (12-4)/4 = 2 elements, so a count of 3 is rejected.
  if (count < 0) BadArray(op, "negative element count " + std::to_string(count));
  // Every element takes at least its 4-byte length.
  if (static_cast<size_t>(count) > (bytes.size() - 4) / 4)
    BadArray(op, "element count " + std::to_string(count) + " reaches past the end of " +
                     std::to_string(bytes.size()) + " bytes");
  start(static_cast<size_t>(count));
  size_t pos = 4;
  for (int32_t i = 0; i < count; ++i) {
    // pos never passes the end, so this subtraction cannot wrap.
    if (bytes.size() - pos < 4)
      BadArray(op, "element " + std::to_string(i) + " has no length: the bytes end at " +
                       std::to_string(bytes.size()));
    const auto len = bytes::LoadLE<int32_t>(bytes.data() + pos);
    pos += 4;
    // The negative check comes first, so the size_t comparison against the bytes left is exact.
    if (len < 0 || static_cast<size_t>(len) > bytes.size() - pos)
      BadArray(op, "element " + std::to_string(i) + " length " + std::to_string(len) + " reaches past the end (" +
                       std::to_string(bytes.size() - pos) + " bytes left)");
    element(bytes.substr(pos, static_cast<size_t>(len)));
    pos += static_cast<size_t>(len);
  }
}

// Lengths and counts are little-endian int32, and anything above INT32_MAX throws instead of
// wrapping.
void AppendLength(TBytes& out, size_t n, const char* op) {
  if (n > static_cast<size_t>(INT32_MAX))
    throw EArgumentOutOfRange(std::string("WebDBCommand_U.") + op + ": " + std::to_string(n) +
                              " bytes are too many for one element");
  bytes::AppendLE<int32_t>(out, static_cast<int32_t>(n));
}

// The value is a 2-byte type code followed by the payload. For example, an Integer needs at least
// 6 bytes, and extra bytes after the payload are ignored. BytesToVariant guarantees at least 2
// bytes, so the subtraction in the message cannot wrap.
template <class T> T Payload(std::string_view value, uint16_t code) {
  if (value.size() < 2 + sizeof(T))
    throw EProtocolError("WebDBCommand_U.BytesTo: \"" + VarTypeName(code) + "\" needs " +
                         std::to_string(sizeof(T)) + " payload bytes, " + std::to_string(value.size() - 2) +
                         " there");
  return bytes::LoadLE<T>(value.data() + 2);
}

} // namespace

void AddBytes(std::string_view source, TBytes& destination) { destination.append(source); }

// Checking index <= size first makes size - index safe for the length check.
void AddBytes(std::string_view source, TBytes& destination, int32_t source_index, int32_t length) {
  if (source_index < 0 || length < 0 || static_cast<size_t>(source_index) > source.size() ||
      static_cast<size_t>(length) > source.size() - static_cast<size_t>(source_index))
    throw EArgumentOutOfRange("WebDBCommand_U.AddBytes: range " + std::to_string(source_index) + "+" +
                              std::to_string(length) + " outside " + std::to_string(source.size()) + " bytes");
  destination.append(source.substr(static_cast<size_t>(source_index), static_cast<size_t>(length)));
}

// Unlike the array overloads, this replaces destination instead of appending to it. Text is
// written raw with no length of its own, because the array element length frames it.
void AddBytes(const Variant& source, TBytes& destination) {
  TBytes out;
  const uint16_t code = source.TypeCode();
  bytes::AppendLE<uint16_t>(out, code);
  switch (source.Type()) {
    case VarType::Empty:
    case VarType::Null: break;
    case VarType::Smallint: bytes::AppendLE<int16_t>(out, static_cast<int16_t>(source.RawInt())); break;
    case VarType::Integer:
    case VarType::Error: bytes::AppendLE<int32_t>(out, static_cast<int32_t>(source.RawInt())); break;
    case VarType::Single: bytes::AppendLE<float>(out, static_cast<float>(source.RawDouble())); break;
    case VarType::Double:
    case VarType::Date: bytes::AppendLE<double>(out, source.RawDouble()); break;
    case VarType::Currency:
    case VarType::Int64: bytes::AppendLE<int64_t>(out, source.RawInt()); break;
    case VarType::OleStr:
    case VarType::String:
    case VarType::UnicodeString: out.append(source.RawText()); break;
    // True is written as 0xFFFF, but decoding treats any nonzero value as true.
    case VarType::Boolean: bytes::AppendLE<uint16_t>(out, source.RawBool() ? 0xFFFF : 0); break;
    case VarType::ShortInt: bytes::AppendLE<int8_t>(out, static_cast<int8_t>(source.RawInt())); break;
    case VarType::Byte: bytes::AppendLE<uint8_t>(out, static_cast<uint8_t>(source.RawInt())); break;
    case VarType::Word: bytes::AppendLE<uint16_t>(out, static_cast<uint16_t>(source.RawInt())); break;
    case VarType::Cardinal: bytes::AppendLE<uint32_t>(out, static_cast<uint32_t>(source.RawInt())); break;
    case VarType::UInt64: bytes::AppendLE<uint64_t>(out, source.RawUInt()); break;
    default: Unsupported("AddBytes", code, false);
  }
  destination = std::move(out);
}

// Fewer than 2 bytes decode as Null, and Empty also decodes as Null, so Empty does not round-trip.
Variant BytesToVariant(std::string_view value) {
  if (value.size() < 2) return Variant::Null();
  const auto code = bytes::LoadLE<uint16_t>(value.data());
  switch (static_cast<VarType>(code)) {
    case VarType::Empty:
    case VarType::Null: return Variant::Null();
    case VarType::Smallint: return Variant(static_cast<short>(Payload<int16_t>(value, code)));
    case VarType::Integer:
    case VarType::Error: return Variant(static_cast<int>(Payload<int32_t>(value, code)));
    // A Single comes back as a double-valued Variant, not as a float kind.
    case VarType::Single: return Variant(static_cast<double>(Payload<float>(value, code)));
    case VarType::Double: return Variant(Payload<double>(value, code));
    case VarType::Currency: return Variant::Currency(Payload<int64_t>(value, code));
    case VarType::Date: return Variant::Date(Payload<double>(value, code));
    case VarType::OleStr:
    case VarType::String:
    // Text takes every byte after the type code.
    case VarType::UnicodeString: return Variant::Text(std::string(value.substr(2)), static_cast<VarType>(code));
    case VarType::Boolean: return Variant(Payload<uint16_t>(value, code) != 0);
    case VarType::ShortInt: return Variant(static_cast<signed char>(Payload<int8_t>(value, code)));
    case VarType::Byte: return Variant(static_cast<unsigned char>(Payload<uint8_t>(value, code)));
    case VarType::Word: return Variant(static_cast<unsigned short>(Payload<uint16_t>(value, code)));
    case VarType::Cardinal: return Variant(static_cast<unsigned int>(Payload<uint32_t>(value, code)));
    case VarType::Int64: return Variant(static_cast<long long>(Payload<int64_t>(value, code)));
    case VarType::UInt64: return Variant(static_cast<unsigned long long>(Payload<uint64_t>(value, code)));
    default: Unsupported("BytesTo", code, true);
  }
}

// An empty array appends nothing, which ForEachElement reads back as empty. The element buffer is
// reused because the Variant overload overwrites it each time.
void AddBytes(const TValues& source, TBytes& destination) {
  if (source.empty()) return;
  TBytes out;
  AppendLength(out, source.size(), "AddBytes");
  TBytes element;
  for (const Variant& v : source) {
    AddBytes(v, element);
    AppendLength(out, element.size(), "AddBytes");
    out.append(element);
  }
  destination.append(out);
}

TValues BytesToTValues(std::string_view value) {
  TValues result;
  ForEachElement(
      value, "BytesToTValues", [&](size_t count) { result.reserve(count); },
      [&](std::string_view e) { result.push_back(BytesToVariant(e)); });
  return result;
}

// This uses the same framing as value arrays, but each element is the raw string bytes with no
// type code.
void AddBytes(const TStrArray& source, TBytes& destination) {
  if (source.empty()) return;
  AppendLength(destination, source.size(), "AddBytes");
  for (const std::string& s : source) {
    AppendLength(destination, s.size(), "AddBytes");
    destination.append(s);
  }
}

TStrArray BytesToTStrArray(std::string_view value) {
  TStrArray result;
  ForEachElement(
      value, "BytesToTStrArray", [&](size_t count) { result.reserve(count); },
      [&](std::string_view e) { result.emplace_back(e); });
  return result;
}

} // namespace webdb
