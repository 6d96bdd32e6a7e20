// Random version-4 GUID texts.
#include "webdb/platform/guid.h"

#include <cstdint>
#include <cstdio>
#include <random>

namespace webdb {

// Two 64-bit draws from a per-thread generator seeded once from random_device are formatted as a
// braced, uppercase 8-4-4-4-12 text.
std::string NewGuidText() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  uint64_t hi = rng();
  uint64_t lo = rng();
  // Sets the third group's top nibble to 4.
  hi = (hi & ~0xF000ULL) | 0x4000ULL;                 // version 4
  // Sets the top two bits of the fourth group to 10.
  lo = (lo & ~(0xC0ULL << 56)) | (0x80ULL << 56);     // variant 10xx
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%04X-%012llX}", static_cast<unsigned>(hi >> 32),
                static_cast<unsigned>((hi >> 16) & 0xFFFF), static_cast<unsigned>(hi & 0xFFFF),
                static_cast<unsigned>(lo >> 48),
                static_cast<unsigned long long>(lo & 0xFFFFFFFFFFFFULL));
  return buf;
}

} // namespace webdb
