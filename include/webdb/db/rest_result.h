// The stored answer of one REST call, and the process-wide numbered store that holds them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "webdb/platform/object.h"
#include "webdb/platform/stream.h"

namespace webdb {

// One REST answer: error message, body as text and bytes, content type and encoding.
// A record registers itself in RESTResults when it is made and leaves its slot when it
// is deleted; the creator owns it (delete it, or TRESTResults::Free its index).
class TRESTResult : public TObject {
public:
  TRESTResult();  // cleared, registered in the first empty slot
  ~TRESTResult() override;

  // The four texts hold UTF-8.
  std::string ErrMsg;
  std::string Content;
  std::string ContentEncoding;
  std::string ContentType;
  std::vector<uint8_t> RawBytes;

  void Clear();
  // Slot of this record in RESTResults; -1 when in none.
  [[nodiscard]] int Index() const;

  // Writes five items (ErrMsg, Content, ContentEncoding, ContentType, RawBytes), each a
  // signed 32-bit little-endian length followed by that many bytes, at the position.
  void SaveToStream(TStream& stream) const;
  // Reads the same five items from the position. A stream that ends inside the record or a
  // negative length raises EProtocolError; then the record and the position are unchanged.
  void LoadFromStream(TStream& stream);
};

// Growable slots, each empty or holding one live record. An empty slot is reused before
// the array grows; the array never shrinks while the program runs. Touched only on the
// GUI thread, so it has no lock. Records still registered at exit are freed then.
class TRESTResults {
public:
  TRESTResults() = default;
  TRESTResults(const TRESTResults&) = delete;
  TRESTResults& operator=(const TRESTResults&) = delete;
  ~TRESTResults() { RemoveAll(); }

  [[nodiscard]] int Length() const { return static_cast<int>(slots_.size()); }
  // The record in slot i, or nullptr for an empty slot; EArgumentOutOfRange outside the array.
  [[nodiscard]] TRESTResult* operator[](int i) const;
  // Deletes the record in slot i (when there is one); its slot becomes free.
  void Free(int i);
  // Deletes every registered record and releases the slot array.
  void RemoveAll();

  // The process-wide store (TDB::RESTResults()).
  static TRESTResults& Instance();

private:
  friend class TRESTResult;
  int Register(TRESTResult* record);
  void Unregister(const TRESTResult* record);
  [[nodiscard]] int IndexOf(const TRESTResult* record) const;

  std::vector<TRESTResult*> slots_;  // not owning while the program runs; RemoveAll frees
};

} // namespace webdb
