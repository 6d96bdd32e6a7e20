// The buffered I/O handler of the line protocol and the in-memory transport.
#include "webdb/platform/io_handler.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/byte_order.h"
#include "webdb/platform/exceptions.h"

namespace webdb {
namespace {

// The minimum free room given to each receive, and the amount of consumed data that makes
// compaction worthwhile.
constexpr size_t kReadChunk = 64 * 1024;
// Each TIOHandler copies this into max_size_ when it is constructed, so a later change reaches
// only handlers built afterwards.
std::atomic<size_t> g_max_message_size{kDefaultMaxMessageSize};

} // namespace

size_t MaxMessageSize() { return g_max_message_size.load(std::memory_order_relaxed); }
void SetMaxMessageSize(size_t bytes) { g_max_message_size.store(bytes, std::memory_order_relaxed); }

// Returns 0 once all of input_ is consumed; TIOHandler reads that as the peer having closed.
size_t TMemoryTransport::Receive(char* buffer, size_t n) {
  if (!open_) throw ESocketError("Not connected.");
  const size_t k = std::min(n, input_.size() - pos_);
  std::memcpy(buffer, input_.data() + pos_, k);
  pos_ += k;
  return k;
}

TIOHandler::TIOHandler(std::unique_ptr<TByteTransport> transport)
    : transport_(std::move(transport)), max_size_(webdb::MaxMessageSize()) {}

// Resets to an empty buffer when everything is consumed. Otherwise it moves the unread tail to the
// front only when more than kReadChunk and more than half of the filled part is consumed. For
// example, pos_ 70000 and end_ 100000 move 30000 bytes.
void TIOHandler::Compact() {
  if (pos_ == end_) {
    pos_ = end_ = 0;
  } else if (pos_ > kReadChunk && pos_ > end_ / 2) {
    std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
  }
}

size_t TIOHandler::ReceiveMore() {
  Compact();
  // The buffer only grows, so its zero-filled room is paid for once, not on every read.
  if (buf_.size() - end_ < kReadChunk) buf_.resize(end_ + kReadChunk);
  const size_t n = transport_->Receive(buf_.data() + end_, buf_.size() - end_);
  end_ += n;
  // The flag is never cleared, so afterwards Fill throws and FillNow returns false.
  if (n == 0) peer_closed_ = true;
  return n;
}

void TIOHandler::Fill() {
  if (peer_closed_) throw ESocketError("Connection closed by the peer.");
  // A negative read_timeout_ms_ means waiting without a limit.
  if (read_timeout_ms_ >= 0 && transport_->IsOpen() && !transport_->WaitReadable(read_timeout_ms_))
    throw ESocketError("Read timed out after " + std::to_string(read_timeout_ms_) + " ms.");
  if (ReceiveMore() == 0) throw ESocketError("Connection closed by the peer.");
}

// A poll with zero wait: it returns false instead of throwing when nothing is ready or the peer is
// gone.
bool TIOHandler::FillNow() {
  if (peer_closed_ || !transport_->IsOpen() || !transport_->WaitReadable(0)) return false;
  return ReceiveMore() > 0;
}

void TIOHandler::WriteLn(std::string_view line) {
  std::string out;
  out.reserve(line.size() + 2);
  out.append(line);
  out.append("\r\n");
  WriteBytes(out);
}

// Returns the next line without its LF or a trailing CR. `scanned` keeps each pass from searching
// bytes already searched.
std::string TIOHandler::ReadLn() {
  const size_t limit = MaxLineLength();
  size_t scanned = 0;
  for (;;) {
    const char* start = buf_.data() + pos_;
    const void* lf = std::memchr(start + scanned, '\n', Buffered() - scanned);
    if (lf) {
      const size_t len = static_cast<size_t>(static_cast<const char*>(lf) - start);
      if (len > limit)
        throw EProtocolError("Line longer than the limit of " + std::to_string(limit) + " bytes.");
      std::string line(start, len);
      // The +1 also consumes the LF.
      pos_ += len + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    scanned = Buffered();
    // Throws as soon as more than limit bytes are buffered without an LF, before asking the
    // transport for more.
    if (scanned > limit)
      throw EProtocolError("Line longer than the limit of " + std::to_string(limit) + " bytes.");
    Fill();
  }
}

// Reads a 4-byte big-endian signed count and checks it against this handler's limit.
int32_t TIOHandler::ReadCount(const char* what) {
  const std::string b = ReadBytes(4);
  const auto count = static_cast<int32_t>(bytes::LoadBE32(b.data()));
  if (count < 0) throw EProtocolError(std::string(what) + " count " + std::to_string(count) + " is negative.");
  if (static_cast<size_t>(count) > max_size_)
    throw EProtocolError(std::string(what) + " count " + std::to_string(count) + " exceeds the limit of " +
                         std::to_string(max_size_) + " bytes.");
  return count;
}

// Sends a big-endian line count, then each line ended by CRLF, all in one send.
void TIOHandler::WriteLineBlock(const TStrArray& lines) {
  std::string out(4, '\0');
  bytes::StoreBE32(out.data(), static_cast<uint32_t>(lines.size()));
  for (const auto& line : lines) {
    out.append(line);
    out.append("\r\n");
  }
  WriteBytes(out);
}

TStrArray TIOHandler::ReadLineBlock() {
  const int32_t count = ReadCount("Line block");
  TStrArray lines;
  size_t total = 0;
  for (int32_t i = 0; i < count; ++i) {
    lines.push_back(ReadLn());
    // The +2 counts the CRLF that each line had on the wire.
    total += lines.back().size() + 2;
    if (total > max_size_)
      throw EProtocolError("Line block longer than the limit of " + std::to_string(max_size_) + " bytes.");
  }
  return lines;
}

void TIOHandler::WriteStream(TStream& source) {
  // A negative Remaining() is sent as an empty stream; the whole body is built in memory before it
  // is sent.
  const int64_t n = std::max<int64_t>(0, source.Remaining());
  if (n > INT32_MAX) throw EArgumentOutOfRange("Stream of " + std::to_string(n) + " bytes is too large to send.");
  std::string out(4, '\0');
  bytes::StoreBE32(out.data(), static_cast<uint32_t>(n));
  out.resize(4 + static_cast<size_t>(n));
  source.ReadBuffer(out.data() + 4, static_cast<size_t>(n));
  WriteBytes(out);
}

void TIOHandler::ReadStream(TStream& dest) {
  size_t left = static_cast<size_t>(ReadCount("Stream byte"));
  // Copied as it arrives, so a peer that announces much and sends little costs nothing.
  while (left > 0) {
    if (Buffered() == 0) Fill();
    const size_t k = std::min(left, Buffered());
    dest.Write(buf_.data() + pos_, k);
    pos_ += k;
    left -= k;
  }
}

void TIOHandler::WriteBytes(std::string_view bytes) {
  if (!transport_->IsOpen()) throw ESocketError("Not connected.");
  transport_->SendAll(bytes.data(), bytes.size());
}

uint8_t TIOHandler::ReadByte() {
  if (Buffered() == 0) Fill();
  return static_cast<uint8_t>(buf_[pos_++]);
}

std::string TIOHandler::ReadBytes(size_t n) {
  if (n > max_size_)
    throw EProtocolError("Read of " + std::to_string(n) + " bytes exceeds the limit of " +
                         std::to_string(max_size_) + " bytes.");
  std::string out;
  while (out.size() < n) {
    if (Buffered() == 0) Fill();
    const size_t k = std::min(n - out.size(), Buffered());
    out.append(buf_.data() + pos_, k);
    pos_ += k;
  }
  return out;
}

// A buffer is only called empty after a non-blocking read also finds nothing.
bool TIOHandler::InputBufferIsEmpty() {
  if (Buffered() > 0) return false;
  return !FillNow();
}

bool TIOHandler::Readable(int timeout_ms) {
  if (Buffered() > 0) return true;
  if (peer_closed_ || !transport_->IsOpen()) return false;
  if (!transport_->WaitReadable(timeout_ms)) return false;
  return FillNow();
}

bool TIOHandler::Connected() {
  if (!transport_->IsOpen()) return false;
  if (Buffered() > 0) return true;
  try {
    FillNow();  // notices a close or reset the peer made since the last read
  } catch (const ESocketError&) {
    peer_closed_ = true;
  }
  // Data still buffered counts as connected even after the peer has closed.
  return !peer_closed_ || Buffered() > 0;
}

void TIOHandler::Close() {
  transport_->Close();
  // Unread buffered data is discarded.
  pos_ = end_ = 0;
}

} // namespace webdb
