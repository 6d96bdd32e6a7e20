// Field types of datasets and how each one stores its values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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
  ftBCD = 22,        // exact decimal number, held as its canonical decimal text ("-12.50")
};
inline constexpr uint8_t kLastFieldType = static_cast<uint8_t>(TFieldType::ftBCD);

// How a field's values are held in a row store.
enum class TStorageKind : uint8_t { Int, Float, Text };

TStorageKind StorageKindOf(TFieldType type);
const char* FieldTypeName(TFieldType type);  // "ftInteger", …
bool IsTextFieldType(TFieldType type);       // String, WideString, Memo, WideMemo
bool IsBinaryFieldType(TFieldType type);     // Blob, Bytes

// The canonical text of an exact decimal number: "-" only before a non-zero value, no
// exponent, no leading zeros but one before the point, the fraction's digits as given
// (scale kept: "1.50" stays "1.50"). Accepts an optional sign, digits with an optional
// point, and an optional exponent ("1.5e3" gives "1500"). False for anything else.
bool CanonicalDecimal(std::string_view text, std::string& out);

} // namespace webdb
