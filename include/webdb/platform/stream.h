// Byte streams: an abstract stream with a position, and the memory stream every layer uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "webdb/platform/object.h"

namespace webdb {

class TStream : public TObject {
public:
  // Reads up to n bytes at the position and advances; returns how many were read.
  virtual size_t Read(void* buffer, size_t n) = 0;
  // Writes n bytes at the position (growing the stream) and advances.
  virtual void Write(const void* buffer, size_t n) = 0;
  [[nodiscard]] virtual int64_t Size() const = 0;
  [[nodiscard]] virtual int64_t Position() const = 0;
  virtual void SetPosition(int64_t position) = 0;  // clamped to 0..Size()

  // Reads exactly n bytes or raises EArgumentOutOfRange without moving past the end.
  void ReadBuffer(void* buffer, size_t n);
  void WriteBuffer(const void* buffer, size_t n) { Write(buffer, n); }
  void WriteString(std::string_view bytes) { Write(bytes.data(), bytes.size()); }
  [[nodiscard]] int64_t Remaining() const { return Size() - Position(); }
};

// A growable in-memory stream; Bytes() is its whole content.
class TMemoryStream : public TStream {
public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::string bytes) : data_(std::move(bytes)) {}

  size_t Read(void* buffer, size_t n) override;
  void Write(const void* buffer, size_t n) override;
  [[nodiscard]] int64_t Size() const override { return static_cast<int64_t>(data_.size()); }
  [[nodiscard]] int64_t Position() const override { return static_cast<int64_t>(pos_); }
  void SetPosition(int64_t position) override;

  void Clear() { data_.clear(); pos_ = 0; }
  void SetSize(size_t size);
  [[nodiscard]] const std::string& Bytes() const { return data_; }
  [[nodiscard]] std::string& MutableBytes() { return data_; }
  // Copies the whole of source, from its first byte, and restores source's position.
  void LoadFromStream(TStream& source);

private:
  std::string data_;
  size_t pos_ = 0;
};

// The text encoding a text stream declares. UTF-8 serves as the system code page too,
// so both encodings store the same bytes.
enum class TTextEncoding { UTF8, ANSI };

// A memory stream that holds text in a declared encoding.
class TStringStream : public TMemoryStream {
public:
  explicit TStringStream(std::string text = {}, TTextEncoding encoding = TTextEncoding::UTF8)
      : TMemoryStream(std::move(text)), encoding_(encoding) {}
  [[nodiscard]] const std::string& DataString() const { return Bytes(); }
  [[nodiscard]] TTextEncoding Encoding() const { return encoding_; }

private:
  TTextEncoding encoding_;
};

} // namespace webdb
