// REST result records: registration in the numbered store, clearing, and the stream form.
#include "webdb/db/rest_result.h"

#include <array>
#include <limits>
#include <string>

#include "webdb/db/rest_call.h"
#include "webdb/db/tdb.h"
#include "webdb/platform/exceptions.h"

namespace webdb {

namespace {

// Writes a 4-byte little-endian length, then the bytes (300 gives 2C 01 00 00). The limit is the
// signed maximum because ReadItem reads the length as int32_t and would take a larger one as
// negative.
void WriteItem(TStream& stream, const void* data, size_t size) {
  if (size > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    throw EArgumentOutOfRange("TRESTResult.SaveToStream: item of " + std::to_string(size) +
                              " bytes does not fit a 32-bit length");
  const auto n = static_cast<uint32_t>(size);
  const std::array<uint8_t, 4> len{static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8),
                                   static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 24)};
  stream.Write(len.data(), len.size());
  if (size > 0) stream.Write(data, size);
}

// Reads one length-prefixed item into `out`, checking the length against what the stream
// still holds before anything is allocated or read.
template <typename Bytes>
void ReadItem(TStream& stream, const char* name, Bytes& out) {
  if (stream.Remaining() < 4)
    throw EProtocolError(std::string("TRESTResult.LoadFromStream: the stream ends before the length of ") +
                         name);
  std::array<uint8_t, 4> len{};
  stream.ReadBuffer(len.data(), len.size());
  // Assembled little-endian, as WriteItem wrote it; a set top bit (FF FF FF FF, for example) makes
  // the value negative, which the next check refuses.
  const auto length = static_cast<int32_t>(static_cast<uint32_t>(len[0]) | static_cast<uint32_t>(len[1]) << 8 |
                                           static_cast<uint32_t>(len[2]) << 16 |
                                           static_cast<uint32_t>(len[3]) << 24);
  if (length < 0)
    throw EProtocolError(std::string("TRESTResult.LoadFromStream: negative length ") + std::to_string(length) +
                         " of " + name);
  // Checking against Remaining before the resize keeps a corrupt length from allocating more than
  // the stream could ever fill.
  if (length > stream.Remaining())
    throw EProtocolError(std::string("TRESTResult.LoadFromStream: length ") + std::to_string(length) + " of " +
                         name + " reaches past the end of the stream (" + std::to_string(stream.Remaining()) +
                         " bytes left)");
  out.resize(static_cast<size_t>(length));
  if (length > 0) stream.ReadBuffer(out.data(), out.size());
}

} // namespace

// Each record registers itself in the one store when constructed and unregisters in its
// destructor, so Index finds it while it lives.
TRESTResult::TRESTResult() { TRESTResults::Instance().Register(this); }

TRESTResult::~TRESTResult() { TRESTResults::Instance().Unregister(this); }

void TRESTResult::Clear() {
  ErrMsg.clear();
  Content.clear();
  ContentEncoding.clear();
  ContentType.clear();
  RawBytes.clear();
  // shrink_to_fit also gives back the raw buffer's capacity, which clear alone keeps.
  RawBytes.shrink_to_fit();
}

// A linear search of the store; -1 when the record is not in it.
int TRESTResult::Index() const { return TRESTResults::Instance().IndexOf(this); }

namespace {

void SaveFields(TStream& stream, const std::string& err, const std::string& content,
                const std::string& encoding, const std::string& type, const std::vector<uint8_t>& raw) {
  WriteItem(stream, err.data(), err.size());
  WriteItem(stream, content.data(), content.size());
  WriteItem(stream, encoding.data(), encoding.size());
  WriteItem(stream, type.data(), type.size());
  WriteItem(stream, raw.data(), raw.size());
}

} // namespace

// Five items, in the order LoadFromStream reads them; SaveRESTAnswer writes an answer in the same
// layout, so either can be loaded into a TRESTResult.
void TRESTResult::SaveToStream(TStream& stream) const {
  SaveFields(stream, ErrMsg, Content, ContentEncoding, ContentType, RawBytes);
}

void SaveRESTAnswer(const TRESTAnswer& answer, TStream& stream) {
  SaveFields(stream, answer.ErrMsg, answer.Content, answer.ContentEncoding, answer.ContentType,
             answer.RawBytes);
}

// All five items go into locals. On any failure the stream goes back to where it was and the
// exception passes on, so a failed load leaves both the record and the stream position as they
// were.
void TRESTResult::LoadFromStream(TStream& stream) {
  const int64_t start = stream.Position();
  std::string err, content, encoding, type;
  std::vector<uint8_t> raw;
  try {
    ReadItem(stream, "ErrMsg", err);
    ReadItem(stream, "Content", content);
    ReadItem(stream, "ContentEncoding", encoding);
    ReadItem(stream, "ContentType", type);
    ReadItem(stream, "RawBytes", raw);
  } catch (...) {
    stream.SetPosition(start);
    throw;
  }
  // Text items keep their bytes: valid UTF-8 comes back unchanged, and nothing is replaced.
  ErrMsg = std::move(err);
  Content = std::move(content);
  ContentEncoding = std::move(encoding);
  ContentType = std::move(type);
  RawBytes = std::move(raw);
}

TRESTResults& TRESTResults::Instance() {
  static TRESTResults store;
  return store;
}

TRESTResults& TDB::RESTResults() { return TRESTResults::Instance(); }

TRESTResult* TRESTResults::operator[](int i) const {
  if (i < 0 || i >= Length())
    throw EArgumentOutOfRange("TDB.RESTResults: index " + std::to_string(i) + " out of range (length " +
                              std::to_string(Length()) + ")");
  return slots_[static_cast<size_t>(i)];
}

// Deleting runs the destructor, whose Unregister empties slot i; an out-of-range i throws through
// operator[], and an empty slot deletes nothing.
void TRESTResults::Free(int i) { delete (*this)[i]; }

// A record already present keeps its index. Otherwise the first empty slot is reused, so with
// slots [A, empty, C] a new record gets 1; only a full store grows.
int TRESTResults::Register(TRESTResult* record) {
  const int existing = IndexOf(record);
  if (existing >= 0) return existing;
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i] == nullptr) {
      slots_[i] = record;
      return static_cast<int>(i);
    }
  }
  slots_.push_back(record);
  return static_cast<int>(slots_.size() - 1);
}

void TRESTResults::Unregister(const TRESTResult* record) {
  const int i = IndexOf(record);
  // The slot is emptied, not erased, so the indexes of the other records do not shift.
  if (i >= 0) slots_[static_cast<size_t>(i)] = nullptr;
}

int TRESTResults::IndexOf(const TRESTResult* record) const {
  for (size_t i = 0; i < slots_.size(); ++i)
    if (slots_[i] == record) return static_cast<int>(i);
  return -1;
}

// Deletes every registered record and then drops all slots, so the next Register starts again at
// index 0.
void TRESTResults::RemoveAll() {
  for (auto& slot : slots_) {
    TRESTResult* record = slot;
    slot = nullptr;  // the destructor then finds no slot to empty
    delete record;
  }
  slots_.clear();
  slots_.shrink_to_fit();
}

} // namespace webdb
