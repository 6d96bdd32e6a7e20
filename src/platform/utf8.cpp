// UTF-8 validation and replacement of invalid sequences.
#include "webdb/platform/utf8.h"

namespace webdb {
namespace {

// Length of the well-formed sequence at `i`, or 0 when none starts there. `*maximal` gets
// the length of the maximal invalid prefix (at least 1) when it returns 0.
size_t SequenceAt(std::string_view s, size_t i, size_t* maximal) {
  // Bytes below 0x80 are single-byte ASCII and always valid.
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80)
    return 1;
  size_t len = 0;
  // The second byte normally lies in 80..BF. Some lead bytes narrow that range to exclude overlong
  // forms, surrogates, or values above U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  // C0 and C1 would only start overlong forms, and F5..FF or stray continuation bytes start
  // nothing, so len stays 0 for them.
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    if (b == 0xE0)
      lo = 0xA0;  // no overlong forms
    else if (b == 0xED)
      hi = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    if (b == 0xF0)
      lo = 0x90;
    else if (b == 0xF4)
      hi = 0x8F;  // nothing above U+10FFFF
  }
  size_t k = 1;
  if (len != 0) {
    // Stops at the first bad continuation byte or at the end of the text, so a truncated sequence
    // ends with k < len.
    for (; k < len && i + k < s.size(); ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if (k == 1 ? (c < lo || c > hi) : (c < 0x80 || c > 0xBF))
        break;
    }
    if (k == len)
      return len;
  }
  // k counts the lead plus the continuation bytes that fitted. For E2 82 41, k is 2, so E2 82
  // become one replacement and 41 is kept.
  if (maximal != nullptr)
    *maximal = k;
  return 0;
}

}  // namespace

size_t Utf8SequenceLength(std::string_view text, size_t i) {
  return SequenceAt(text, i, nullptr);
}

size_t InvalidUtf8Offset(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const size_t n = SequenceAt(text, i, nullptr);
    if (n == 0)
      return i;
    i += n;
  }
  return std::string_view::npos;
}

std::string WithInvalidUtf8Replaced(std::string_view text, size_t* replaced) {
  // Valid text is returned as a copy, and the valid prefix before the first fault is copied as-is.
  const size_t first = InvalidUtf8Offset(text);
  if (replaced != nullptr)
    *replaced = 0;
  if (first == std::string_view::npos)
    return std::string(text);
  std::string out(text.substr(0, first));
  // Replacing a single byte with the three-byte U+FFFD adds two bytes, hence the small extra
  // reservation.
  out.reserve(text.size() + 2);
  for (size_t i = first; i < text.size();) {
    size_t bad = 1;
    const size_t n = SequenceAt(text, i, &bad);
    if (n != 0) {
      out.append(text, i, n);
      i += n;
    } else {
      // The UTF-8 form of U+FFFD. It is written once per maximal invalid prefix, not once per bad
      // byte.
      out += "\xEF\xBF\xBD";
      if (replaced != nullptr)
        ++*replaced;
      // Skips the whole maximal invalid prefix reported by SequenceAt; it is at least 1, so the
      // loop always advances.
      i += bad;
    }
  }
  return out;
}

size_t ReplaceInvalidUtf8(std::string& text) {
  if (IsValidUtf8(text))
    return 0;
  size_t count = 0;
  text = WithInvalidUtf8Replaced(text, &count);
  return count;
}

std::string TextProblem(std::string_view text, bool nul_allowed) {
  const size_t bad = InvalidUtf8Offset(text);
  const size_t nul = nul_allowed ? std::string_view::npos : text.find('\0');
  // Reports whichever fault comes first. Positions are 1-based, so "a" followed by NUL reports
  // byte 2.
  if (nul != std::string_view::npos && (bad == std::string_view::npos || nul < bad))
    return "text holds a NUL byte at byte " + std::to_string(nul + 1);
  if (bad != std::string_view::npos)
    return "text is not valid UTF-8 at byte " + std::to_string(bad + 1);
  return {};
}

}  // namespace webdb
