// Field types: their storage kinds and names.
#include "webdb/platform/field_type.h"

namespace webdb {

// Maps each field type to one of three storage kinds. The date and time types and both float types
// are stored as Float. The string, memo, blob, bytes and BCD types and ftUnknown are stored as
// Text. Any type not listed, ftCurrency included, falls to the default and is stored as Int.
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
    case TFieldType::ftBCD:
    case TFieldType::ftUnknown:
      return TStorageKind::Text;
    default:
      return TStorageKind::Int;
  }
}

const char* FieldTypeName(TFieldType type) {
  // Indexed by the type's underlying value, so the order of these 23 names has to follow the
  // enum's order.
  static constexpr const char* kNames[] = {
      "ftUnknown", "ftString",   "ftWideString", "ftSmallint", "ftInteger", "ftWord",
      "ftBoolean", "ftFloat",    "ftCurrency",   "ftDate",     "ftTime",    "ftDateTime",
      "ftBlob",    "ftMemo",     "ftWideMemo",   "ftLargeint", "ftLongWord", "ftShortint",
      "ftByte",    "ftSingle",   "ftAutoInc",    "ftBytes",    "ftBCD"};
  const auto i = static_cast<uint8_t>(type);
  // A value past kLastFieldType reads as "ftUnknown" instead of indexing past the table.
  return i <= kLastFieldType ? kNames[i] : "ftUnknown";
}

// Only the four character types count as text here; ftBlob, ftBytes and ftBCD are stored as Text
// but are not included.
bool IsTextFieldType(TFieldType type) {
  return type == TFieldType::ftString || type == TFieldType::ftWideString ||
         type == TFieldType::ftMemo || type == TFieldType::ftWideMemo;
}

bool IsBinaryFieldType(TFieldType type) {
  return type == TFieldType::ftBlob || type == TFieldType::ftBytes;
}

// Accepts an optional sign, digits with at most one point, and an optional exponent, and writes
// the plain decimal form: no exponent, leading whole zeros trimmed, fraction digits kept as given.
// For example, "-0012.50e1" gives digits "001250" with point 4, which the exponent moves to 5, so
// the output is "-125.0". It returns false, leaving out untouched, when the input is empty or has
// no digits, has an empty exponent, has trailing characters, or has an exponent above 100000.
bool CanonicalDecimal(std::string_view t, std::string& out) {
  size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  std::string digits;  // every mantissa digit, the point removed
  long long point = -1;  // digits before the point
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (c >= '0' && c <= '9') {
      digits += c;
    } else if (c == '.' && point < 0) {
      point = static_cast<long long>(digits.size());
    } else {
      break;
    }
  }
  // Rejects "", "-", "." and ".e5".
  if (digits.empty()) return false;
  if (point < 0) point = static_cast<long long>(digits.size());
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) exp_negative = t[i++] == '-';
    long long exp = 0;
    const size_t exp_start = i;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
      exp = exp * 10 + (t[i] - '0');
      // The cap keeps point in range and bounds the zero padding below.
      if (exp > 100000) return false;  // no decimal type holds such a number
    }
    if (i == exp_start) return false;
    point += exp_negative ? -exp : exp;
  }
  if (i != t.size()) return false;
  // Place the point: pad with zeros where it lies outside the digits.
  if (point < 0) {
    digits.insert(0, static_cast<size_t>(-point), '0');
    point = 0;
  } else if (point > static_cast<long long>(digits.size())) {
    digits.append(static_cast<size_t>(point) - digits.size(), '0');
  }
  std::string whole = digits.substr(0, static_cast<size_t>(point));
  const std::string fraction = digits.substr(static_cast<size_t>(point));
  const size_t nz = whole.find_first_not_of('0');
  whole = nz == std::string::npos ? "0" : whole.substr(nz);
  // A value whose digits are all zero loses its sign, so "-0.00" becomes "0.00".
  const bool zero = whole == "0" && fraction.find_first_not_of('0') == std::string::npos;
  out.clear();
  if (negative && !zero) out.push_back('-');
  out.append(whole);
  if (!fraction.empty()) {
    out.push_back('.');
    out.append(fraction);
  }
  return true;
}

} // namespace webdb
