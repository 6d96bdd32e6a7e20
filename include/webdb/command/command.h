// Commands as a function name, a request id and ordered byte items, and the byte encoding of
// the typed values items carry (Boolean, string, string array, value, value array, dataset).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "webdb/platform/memtable.h"
#include "webdb/platform/object.h"
#include "webdb/platform/variant.h"

namespace webdb {

// A byte array (an item, an encoding). Text inside is UTF-8.
using TBytes = std::string;

// Appends all of source to destination. (Overloads for every byte-holding type, so that a
// text never converts to a Variant by accident.)
void AddBytes(std::string_view source, TBytes& destination);
inline void AddBytes(const TBytes& source, TBytes& destination) { AddBytes(std::string_view(source), destination); }
inline void AddBytes(const char* source, TBytes& destination) { AddBytes(std::string_view(source), destination); }
// Appends length bytes of source from source_index; a range outside source raises
// EArgumentOutOfRange.
void AddBytes(std::string_view source, TBytes& destination, int32_t source_index, int32_t length);
// Replaces destination with the value encoding of source (kind code, then payload). An
// unsupported kind raises EConvertError "WebDBCommand_U.AddBytes: "{kind}" type not support".
void AddBytes(const Variant& source, TBytes& destination);
// Appends the value-array encoding of source (nothing for an empty array).
void AddBytes(const TValues& source, TBytes& destination);

// Decodes one value encoding: shorter than 2 bytes is Null; Single comes back as Double,
// Error as Integer, Empty as Null. An unsupported kind raises EProtocolError
// "WebDBCommand_U.BytesTo: "{kind}" type not support"; a payload shorter than its kind
// needs raises EProtocolError.
[[nodiscard]] Variant BytesToVariant(std::string_view value);
// Decodes one value-array encoding (3 bytes or fewer: empty). Counts and lengths that reach
// past the end or past MaxMessageSize() raise EProtocolError.
[[nodiscard]] TValues BytesToTValues(std::string_view value);
// The string-array encoding and its decoder (same rules as the value array).
void AddBytes(const TStrArray& source, TBytes& destination);
[[nodiscard]] TStrArray BytesToTStrArray(std::string_view value);

// A function name, a request id and items indexed from 0. Every item accessor first grows
// the items so that the index exists (new items are empty); a negative index raises
// EArgumentOutOfRange. Owns its items and the tables GetItemDataSet makes. One thread at a time.
class TCommand : public TObject {
public:
  TCommand() = default;
  ~TCommand() override;

  [[nodiscard]] int32_t SleepTime() const { return sleep_time_; }
  void SetSleepTime(int32_t ms) { sleep_time_ = ms; }
  [[nodiscard]] const std::string& Func() const { return func_; }
  void SetFunc(std::string value) { func_ = std::move(value); }
  [[nodiscard]] const std::string& RequestId() const { return request_id_; }
  void SetRequestId(std::string value) { request_id_ = std::move(value); }

  void SetLengthForIndex(int32_t index);
  void SetLengthForIndexDataSet(int32_t index);
  [[nodiscard]] int32_t ItemCount() const { return static_cast<int32_t>(items_.size()); }
  [[nodiscard]] int32_t GetItemLen(int32_t index);

  // Raw item bytes.
  [[nodiscard]] const TBytes& GetItem(int32_t index);
  void SetItem(int32_t index, TBytes value);
  void ClearItems();

  // One byte, 01 or 00; reads true when the first byte is not 0 (an empty item is false).
  void SetItemBool(int32_t index, bool value);
  [[nodiscard]] bool GetItemBool(int32_t index);
  // The text's bytes, no length, no terminator.
  void SetItemStr(int32_t index, std::string_view value);
  [[nodiscard]] std::string GetItemStr(int32_t index);
  void SetItemStrArray(int32_t index, const TStrArray& value);
  [[nodiscard]] TStrArray GetItemStrArray(int32_t index);
  void SetItemVarArray(int32_t index, const TValues& value);
  [[nodiscard]] TValues GetItemVarArray(int32_t index);
  // One value encoding.
  void SetItemVariant(int32_t index, const Variant& value);
  [[nodiscard]] Variant GetItemVariant(int32_t index);

  // Saves value's fields and every row in the binary dataset format; null makes the item
  // empty. An error while copying leaves the item as it was.
  void SetItemDataSet(int32_t index, TDataSet* value);
  // Loads the item into the table cached for this index (made on first use) and returns it;
  // null for an empty item. The table belongs to the command and is reloaded on every call.
  // Malformed bytes raise EProtocolError and leave the table closed.
  [[nodiscard]] TMemTable* GetItemDataSet(int32_t index);

private:
  static size_t CheckIndex(int32_t index);

  int32_t sleep_time_ = 100;
  std::vector<TBytes> items_;
  std::string func_;
  std::string request_id_;
  std::vector<std::unique_ptr<TMemTable>> datasets_;
};

} // namespace webdb
