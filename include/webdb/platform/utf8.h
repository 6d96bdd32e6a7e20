// UTF-8 checks for text on its way into a database: find the first invalid sequence, or
// replace every invalid sequence with U+FFFD and count the replacements.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace webdb {

// The byte offset of the first byte that does not start a well-formed UTF-8 sequence
// (overlong forms, surrogates, code points above U+10FFFF and cut-off sequences count as
// invalid); std::string_view::npos when the whole text is valid. NUL bytes are valid UTF-8.
[[nodiscard]] size_t InvalidUtf8Offset(std::string_view text);
[[nodiscard]] inline bool IsValidUtf8(std::string_view text) {
  return InvalidUtf8Offset(text) == std::string_view::npos;
}

// Length of the well-formed sequence that starts at text[i] (1 to 4), or 0 when none starts
// there. Precondition: i < text.size().
[[nodiscard]] size_t Utf8SequenceLength(std::string_view text, size_t i);

// Replaces each maximal invalid subsequence of `text` with U+FFFD (EF BF BD), as the
// Unicode standard recommends, and returns how many replacements were made (0: unchanged).
size_t ReplaceInvalidUtf8(std::string& text);
// The same replacement made from a view into a new string, so a caller holding bytes it
// does not own makes one copy, not two; `replaced` (when given) gets the count.
[[nodiscard]] std::string WithInvalidUtf8Replaced(std::string_view text,
                                                  size_t* replaced = nullptr);

// The reason a text cannot be stored as it came, for messages: "text is not valid UTF-8 at
// byte N" (N counted from 1), "text holds a NUL byte at byte N" when `nul_allowed` is false,
// or "" when the text can be stored.
[[nodiscard]] std::string TextProblem(std::string_view text, bool nul_allowed);

}  // namespace webdb
