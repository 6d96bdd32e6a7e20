// Streams: exact reads and the memory stream.
#include "webdb/platform/stream.h"

#include <algorithm>
#include <cstring>

#include "webdb/platform/exceptions.h"

namespace webdb {

// Checks Remaining() first, so a short stream throws with both counts before any byte is consumed.
// The second check catches a Read that still returns fewer bytes than asked.
void TStream::ReadBuffer(void* buffer, size_t n) {
  if (static_cast<uint64_t>(Remaining()) < n)
    throw EArgumentOutOfRange("Stream read error: " + std::to_string(n) + " bytes wanted, " +
                              std::to_string(Remaining()) + " left");
  if (Read(buffer, n) != n) throw EArgumentOutOfRange("Stream read error");
}

size_t TMemoryStream::Read(void* buffer, size_t n) {
  // A position at or past the end gives zero available bytes instead of an unsigned underflow, so
  // such a read returns 0.
  const size_t avail = pos_ < data_.size() ? data_.size() - pos_ : 0;
  const size_t count = std::min(n, avail);
  if (count) std::memcpy(buffer, data_.data() + pos_, count);
  pos_ += count;
  return count;
}

void TMemoryStream::Write(const void* buffer, size_t n) {
  if (n == 0) return;
  // Writing over the end grows the buffer to fit. For example, with size 10, position 8 and n 5,
  // data_ becomes 13 bytes.
  if (pos_ + n > data_.size()) data_.resize(pos_ + n);
  std::memcpy(data_.data() + pos_, buffer, n);
  pos_ += n;
}

void TMemoryStream::SetPosition(int64_t position) {
  // Out-of-range positions are clamped rather than refused: -5 becomes 0, and 20 on a 10-byte
  // stream becomes 10.
  pos_ = static_cast<size_t>(std::clamp<int64_t>(position, 0, Size()));
}

void TMemoryStream::SetSize(size_t size) {
  data_.resize(size);
  // Shrinking below the current position pulls the position back to the new end, so Read and Write
  // never start past data_.
  pos_ = std::min(pos_, size);
}

void TMemoryStream::LoadFromStream(TStream& source) {
  if (&source == this) return;  // the content is already its own
  const int64_t saved = source.Position();
  // Copies the whole source from its start, whatever its current position. The position is
  // restored at the end, so the source looks untouched.
  source.SetPosition(0);
  data_.resize(static_cast<size_t>(source.Size()));
  pos_ = 0;
  const size_t got = data_.empty() ? 0 : source.Read(data_.data(), data_.size());
  // Trims the buffer to what was actually read, in case the source delivers fewer bytes than its
  // Size() reported.
  data_.resize(got);
  source.SetPosition(saved);
}

} // namespace webdb
