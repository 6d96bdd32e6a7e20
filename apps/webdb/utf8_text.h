// UTF-8 checks for text the program reads from files and writes as JSON.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace webdb::cli {

// Length of the well-formed UTF-8 sequence at s[i] (1 to 4); 0 when the bytes there are not
// one (a stray continuation byte, an overlong form, a surrogate, past U+10FFFF, cut short).
size_t Utf8SequenceLength(std::string_view s, size_t i);

// `s` with every byte that does not belong to well-formed UTF-8 replaced by U+FFFD.
// `replaced`, when given, is set to whether anything was replaced.
std::string ReplaceInvalidUtf8(std::string_view s, bool* replaced = nullptr);

}  // namespace webdb::cli
