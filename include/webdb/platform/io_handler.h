// The buffered I/O handler of the line protocol, over a byte transport: a socket or, for
// tests and fuzzers, an in-memory byte buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "webdb/platform/message_limit.h"
#include "webdb/platform/object.h"
#include "webdb/platform/stream.h"
#include "webdb/platform/variant.h"

namespace webdb {

// Where the I/O handler's bytes come from and go to. Errors raise ESocketError.
class TByteTransport {
public:
  TByteTransport() = default;
  TByteTransport(const TByteTransport&) = delete;
  TByteTransport& operator=(const TByteTransport&) = delete;
  virtual ~TByteTransport() = default;

  // Reads up to n bytes (n > 0), blocking until at least one is there; 0 means the peer
  // closed its end and no byte will follow.
  virtual size_t Receive(char* buffer, size_t n) = 0;
  // Writes all n bytes.
  virtual void SendAll(const char* data, size_t n) = 0;
  // Waits up to timeout_ms (0: do not wait) for Receive to be able to return at once.
  virtual bool WaitReadable(int timeout_ms) = 0;
  virtual void Close() = 0;
  [[nodiscard]] virtual bool IsOpen() const = 0;
  // A descriptor that polls readable when Receive would return at once; -1 when there is none
  // (a worker waits on it together with its own wake-up).
  [[nodiscard]] virtual int PollHandle() const { return -1; }
};

// A transport over byte buffers: reads consume Input(), writes append to Output(). The end of
// the input reads as the peer having closed.
class TMemoryTransport : public TByteTransport {
public:
  explicit TMemoryTransport(std::string input = {}) : input_(std::move(input)) {}
  size_t Receive(char* buffer, size_t n) override;
  void SendAll(const char* data, size_t n) override { output_.append(data, n); }
  // Receive never blocks: at the end of the input it reports the close at once.
  bool WaitReadable(int) override { return open_; }
  void Close() override { open_ = false; }
  [[nodiscard]] bool IsOpen() const override { return open_; }

  void AppendInput(std::string_view bytes) { input_.append(bytes); }
  [[nodiscard]] const std::string& Output() const { return output_; }
  [[nodiscard]] size_t InputConsumed() const { return pos_; }

private:
  std::string input_;
  size_t pos_ = 0;
  std::string output_;
  bool open_ = true;
};

// Reads and writes the wire elements of the line protocol: lines (UTF-8, CR LF), line blocks
// and streams with byte count (big-endian 4-byte counts), single bytes. Reads are buffered;
// writes go out at once. Every count and line length is checked against MaxMessageSize()
// before anything is read or allocated; bytes that break the format raise EProtocolError and a
// closed or failed connection raises ESocketError. Not thread-safe.
class TIOHandler : public TObject {
public:
  explicit TIOHandler(std::unique_ptr<TByteTransport> transport);

  [[nodiscard]] TByteTransport& Transport() { return *transport_; }
  [[nodiscard]] size_t MaxMessageSize() const { return max_size_; }
  void SetMaxMessageSize(size_t bytes) { max_size_ = bytes; }
  // Longest line ReadLn accepts (also inside line blocks); never more than MaxMessageSize().
  [[nodiscard]] size_t MaxLineLength() const { return max_line_ < max_size_ ? max_line_ : max_size_; }
  void SetMaxLineLength(size_t bytes) { max_line_ = bytes; }
  // Longest wait, in milliseconds, for the next bytes of an element being read; a read that
  // waits longer raises ESocketError and keeps what had arrived. -1 (the default): no limit.
  [[nodiscard]] int ReadTimeout() const { return read_timeout_ms_; }
  void SetReadTimeout(int ms) { read_timeout_ms_ = ms; }
  // Text on the line is UTF-8 whichever encoding is set; kept for callers that set it.
  void SetDefStringEncoding(TTextEncoding encoding) { encoding_ = encoding; }
  [[nodiscard]] TTextEncoding DefStringEncoding() const { return encoding_; }

  // Writes the text and CR LF.
  void WriteLn(std::string_view line);
  // Reads up to LF; drops the LF and one CR before it.
  std::string ReadLn();
  // Line block: the line count (4 bytes, big-endian), then the lines.
  void WriteLineBlock(const TStrArray& lines);
  TStrArray ReadLineBlock();
  // Stream with byte count: the count (4 bytes, big-endian), then the bytes of source from its
  // position to its end.
  void WriteStream(TStream& source);
  // Reads one stream with byte count and writes its bytes into dest at dest's position.
  void ReadStream(TStream& dest);
  void WriteBytes(std::string_view bytes);
  uint8_t ReadByte();
  // Reads exactly n bytes.
  std::string ReadBytes(size_t n);

  // True when no byte is buffered and none is waiting on the transport (checks without waiting).
  [[nodiscard]] bool InputBufferIsEmpty();
  // True when a byte can be read at once, waiting up to timeout_ms for one to arrive.
  // False once the peer has closed and every buffered byte has been read.
  [[nodiscard]] bool Readable(int timeout_ms);
  // True while the transport is open and the peer has not closed it, or bytes are still
  // buffered. Reads what is waiting, without blocking, to notice a close.
  [[nodiscard]] bool Connected();
  void Close();

private:
  // Appends what one transport read gives to the buffer; 0 marks the peer closed.
  size_t ReceiveMore();
  // Reads more bytes from the transport into the buffer, blocking up to the read time-out;
  // raises when closed or timed out.
  void Fill();
  // Reads what is there without blocking; false when nothing came.
  bool FillNow();
  void Compact();
  [[nodiscard]] size_t Buffered() const { return end_ - pos_; }
  int32_t ReadCount(const char* what);

  std::unique_ptr<TByteTransport> transport_;
  std::string buf_;  // bytes read and not yet taken are [pos_, end_); the rest is room
  size_t pos_ = 0;
  size_t end_ = 0;
  bool peer_closed_ = false;
  size_t max_size_;
  size_t max_line_ = SIZE_MAX;
  int read_timeout_ms_ = -1;
  TTextEncoding encoding_ = TTextEncoding::UTF8;
};

} // namespace webdb
