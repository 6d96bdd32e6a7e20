// UTF-8 checks and repair for REST texts.
#include "rest_utf8.h"

#include <cstdint>

namespace webdb::rest {

namespace {
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

bool Continuation(uint8_t b) {
  return (b & 0xC0) == 0x80;
}
}  // namespace

size_t Utf8SequenceLength(std::string_view s) {
  if (s.empty())
    return 0;
  const auto b0 = static_cast<uint8_t>(s[0]);
  if (b0 < 0x80)
    return 1;
  size_t n = 0;
  uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    if (b0 == 0xE0)
      lo = 0xA0;  // no overlong forms
    if (b0 == 0xED)
      hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    if (b0 == 0xF0)
      lo = 0x90;  // no overlong forms
    if (b0 == 0xF4)
      hi = 0x8F;  // nothing beyond U+10FFFF
  } else {
    return 0;
  }
  if (s.size() < n)
    return 0;
  const auto b1 = static_cast<uint8_t>(s[1]);
  if (b1 < lo || b1 > hi)
    return 0;
  for (size_t i = 2; i < n; ++i)
    if (!Continuation(static_cast<uint8_t>(s[i])))
      return 0;
  return n;
}

size_t FirstInvalidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<uint8_t>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const size_t n = Utf8SequenceLength(s.substr(i));
    if (n == 0)
      return i;
    i += n;
  }
  return std::string_view::npos;
}

std::string ReplaceInvalidUtf8(std::string_view s, size_t* replaced) {
  // First pass counts, so the result is allocated once at its final size.
  size_t bad = 0;
  for (size_t i = 0; i < s.size();) {
    const size_t n = Utf8SequenceLength(s.substr(i));
    if (n == 0) {
      ++bad;
      ++i;
    } else {
      i += n;
    }
  }
  if (replaced != nullptr)
    *replaced = bad;
  std::string out;
  out.reserve(s.size() + bad * (kReplacement.size() - 1));
  for (size_t i = 0; i < s.size();) {
    const size_t n = Utf8SequenceLength(s.substr(i));
    if (n == 0) {
      out += kReplacement;
      ++i;
    } else {
      out.append(s, i, n);
      i += n;
    }
  }
  return out;
}

}  // namespace webdb::rest
