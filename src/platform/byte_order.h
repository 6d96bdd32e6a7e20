// Fixed-width integer reading and writing in little- and big-endian byte order, for the
// decoders and encoders of outside bytes. Callers check lengths before they read.
#pragma once

#include <cstdint>
#include <bit>
#include <cstring>
#include <string>
#include <type_traits>

namespace webdb::bytes {

template <class T> inline T LoadLE(const char* p) {
  static_assert(std::is_trivially_copyable_v<T>);
  T v;
  std::memcpy(&v, p, sizeof v);  // the supported hosts are little-endian
  return v;
}

template <class T> inline void AppendLE(std::string& out, T v) {
  static_assert(std::is_trivially_copyable_v<T>);
  out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

inline uint32_t LoadBE32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return (uint32_t{u[0]} << 24) | (uint32_t{u[1]} << 16) | (uint32_t{u[2]} << 8) | uint32_t{u[3]};
}

inline void StoreBE32(char* p, uint32_t v) {
  p[0] = static_cast<char>(v >> 24);
  p[1] = static_cast<char>(v >> 16);
  p[2] = static_cast<char>(v >> 8);
  p[3] = static_cast<char>(v);
}

static_assert(std::endian::native == std::endian::little, "webdb's wire code assumes a little-endian host");

} // namespace webdb::bytes
