// Field types of datasets and how each one stores its values.
#pragma once

#include <cstdint>
#include <string>

namespace webdb {

// Ordinals are stored in the binary dataset format: append new types, never renumber.
enum class TFieldType : uint8_t {
  ftUnknown = 0,
  ftString = 1,      // text (UTF-8)
  ftWideString = 2,  // text (UTF-8; "wide" only in name on this platform)
  ftSmallint = 3,    // 16-bit signed
  ftInteger = 4,     // 32-bit signed
  ftWord = 5,        // 16-bit unsigned
  ftBoolean = 6,
  ftFloat = 7,       // double
  ftCurrency = 8,    // signed count of ten-thousandths
  ftDate = 9,        // days since 1899-12-30, no fraction
  ftTime = 10,       // fraction of a day
  ftDateTime = 11,   // days since 1899-12-30 with fraction
  ftBlob = 12,       // bytes
  ftMemo = 13,       // long text
  ftWideMemo = 14,   // long text
  ftLargeint = 15,   // 64-bit signed
  ftLongWord = 16,   // 32-bit unsigned
  ftShortint = 17,   // 8-bit signed
  ftByte = 18,       // 8-bit unsigned
  ftSingle = 19,     // float
  ftAutoInc = 20,    // 32-bit signed, assigned by the back-end
  ftBytes = 21,      // bytes
};
inline constexpr uint8_t kLastFieldType = static_cast<uint8_t>(TFieldType::ftBytes);

// How a field's values are held in a row store.
enum class TStorageKind : uint8_t { Int, Float, Text };

TStorageKind StorageKindOf(TFieldType type);
const char* FieldTypeName(TFieldType type);  // "ftInteger", …
bool IsTextFieldType(TFieldType type);       // String, WideString, Memo, WideMemo
bool IsBinaryFieldType(TFieldType type);     // Blob, Bytes

} // namespace webdb
