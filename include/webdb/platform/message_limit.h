// The largest message, item or dataset a decoder of outside bytes accepts (process-wide).
#pragma once

#include <cstddef>

namespace webdb {

inline constexpr size_t kDefaultMaxMessageSize = size_t{256} * 1024 * 1024;

// Decoders refuse any count or length that would take them past this many bytes.
// Default kDefaultMaxMessageSize; any thread may read it, set it before connections start.
[[nodiscard]] size_t MaxMessageSize();
void SetMaxMessageSize(size_t bytes);

} // namespace webdb
