// Blanks as this layer trims them: the space and every control character before it, so that
// script lines, connection-string names and JSON texts lose tabs and line breaks alike.
#pragma once

#include <string_view>

namespace webdb::detail {

constexpr bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

// `s` without its leading and trailing blanks; a view into `s`.
constexpr std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

} // namespace webdb::detail
