// Byte-string helpers for golden-byte tests: build bytes from numbers, show bytes as hex.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace webdb::test {

// The bytes of the given values (each 0..255).
inline std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

// "0A FF 00": upper-case hex bytes separated by blanks.
inline std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string s;
  for (unsigned char c : bytes) {
    if (!s.empty()) s += ' ';
    s += kDigits[c >> 4];
    s += kDigits[c & 15];
  }
  return s;
}

} // namespace webdb::test
