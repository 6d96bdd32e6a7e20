// UTF-8 checks for text the program reads from files and writes as JSON.
#include "utf8_text.h"

namespace webdb::cli {

size_t Utf8SequenceLength(std::string_view s, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = byte(i);
  if (c < 0x80)
    return 1;
  size_t len = 0;
  // For leads E0, ED, F0 and F4 the second byte's range is narrowed; e.g. E0 80 80 fails because
  // 0x80 is below 0xA0.
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0)
      lo = 0xA0;  // overlong
    else if (c == 0xED)
      hi = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0)
      lo = 0x90;  // overlong
    else if (c == 0xF4)
      hi = 0x8F;  // past U+10FFFF
  } else {
    // Bytes 0x80 to 0xC1 (continuation bytes and the overlong leads C0, C1) and 0xF5 to 0xFF never
    // start a sequence.
    return 0;
  }
  // The size check also catches a sequence cut short: "\xE2\x82" at the end fails because i + 3
  // exceeds the size.
  if (i + len > s.size() || byte(i + 1) < lo || byte(i + 1) > hi)
    return 0;
  for (size_t k = 2; k < len; ++k)
    if ((byte(i + k) & 0xC0) != 0x80)
      return 0;
  return len;
}

std::string ReplaceInvalidUtf8(std::string_view s, bool* replaced) {
  std::string out;
  out.reserve(s.size());
  bool any = false;
  for (size_t i = 0; i < s.size();) {
    const size_t len = Utf8SequenceLength(s, i);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      any = true;
      // Only one byte is replaced before the scan resumes, so the cut-short "E2 82" becomes two
      // U+FFFD.
      ++i;
    } else {
      out.append(s, i, len);
      i += len;
    }
  }
  if (replaced)
    *replaced = any;
  return out;
}

}  // namespace webdb::cli
