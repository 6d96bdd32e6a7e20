// Field types: their storage kinds and names.
#include "webdb/platform/field_type.h"

namespace webdb {

TStorageKind StorageKindOf(TFieldType type) {
  switch (type) {
    case TFieldType::ftFloat:
    case TFieldType::ftSingle:
    case TFieldType::ftDate:
    case TFieldType::ftTime:
    case TFieldType::ftDateTime:
      return TStorageKind::Float;
    case TFieldType::ftString:
    case TFieldType::ftWideString:
    case TFieldType::ftBlob:
    case TFieldType::ftMemo:
    case TFieldType::ftWideMemo:
    case TFieldType::ftBytes:
    case TFieldType::ftUnknown:
      return TStorageKind::Text;
    default:
      return TStorageKind::Int;
  }
}

const char* FieldTypeName(TFieldType type) {
  static constexpr const char* kNames[] = {
      "ftUnknown", "ftString",   "ftWideString", "ftSmallint", "ftInteger", "ftWord",
      "ftBoolean", "ftFloat",    "ftCurrency",   "ftDate",     "ftTime",    "ftDateTime",
      "ftBlob",    "ftMemo",     "ftWideMemo",   "ftLargeint", "ftLongWord", "ftShortint",
      "ftByte",    "ftSingle",   "ftAutoInc",    "ftBytes"};
  const auto i = static_cast<uint8_t>(type);
  return i <= kLastFieldType ? kNames[i] : "ftUnknown";
}

bool IsTextFieldType(TFieldType type) {
  return type == TFieldType::ftString || type == TFieldType::ftWideString ||
         type == TFieldType::ftMemo || type == TFieldType::ftWideMemo;
}

bool IsBinaryFieldType(TFieldType type) {
  return type == TFieldType::ftBlob || type == TFieldType::ftBytes;
}

} // namespace webdb
