// UTF-8 checks and repair for REST texts: answer bodies and JSON request bodies.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace webdb::rest {

// Length of the well-formed UTF-8 sequence at the start of `s` (1 to 4), or 0 when the
// bytes there are no such sequence (stray continuation byte, overlong form, surrogate,
// beyond U+10FFFF, cut short).
[[nodiscard]] size_t Utf8SequenceLength(std::string_view s);

// Offset of the first byte that is not part of well-formed UTF-8; npos when all are.
[[nodiscard]] size_t FirstInvalidUtf8(std::string_view s);

// `s` with every byte that starts no well-formed sequence replaced by U+FFFD. The result
// is sized exactly; `replaced` (when given) counts the replacements.
[[nodiscard]] std::string ReplaceInvalidUtf8(std::string_view s, size_t* replaced = nullptr);

}  // namespace webdb::rest
