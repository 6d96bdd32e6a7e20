// The TCP port a webdb server listens on and a client connects to when none is given.
#pragma once

#include <cstdint>

namespace webdb {

inline constexpr uint16_t kDefaultServerPort = 7433;

}  // namespace webdb
