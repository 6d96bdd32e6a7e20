// Variant: kind names, conversions and invariant text forms.
#include "webdb/platform/variant.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <locale.h>
#include <limits>

#include "webdb/platform/datetime.h"
#include "webdb/platform/exceptions.h"

namespace webdb {

namespace {

const char* BaseTypeName(uint16_t code) {
  switch (code) {
    case 0: return "Empty";
    case 1: return "Null";
    case 2: return "Smallint";
    case 3: return "Integer";
    case 4: return "Single";
    case 5: return "Double";
    case 6: return "Currency";
    case 7: return "Date";
    case 8: return "OleStr";
    case 9: return "Dispatch";
    case 10: return "Error";
    case 11: return "Boolean";
    case 12: return "Variant";
    case 13: return "Unknown";
    case 14: return "Decimal";
    case 16: return "ShortInt";
    case 17: return "Byte";
    case 18: return "Word";
    case 19: return "Cardinal";
    case 20: return "Int64";
    case 21: return "UInt64";
    case 0x100: return "String";
    case 0x101: return "Any";
    case 0x102: return "UnicodeString";
    default: return nullptr;
  }
}

std::string HexName(uint16_t code, int digits) {
  char buf[8];
  // Writes '$' and the code in upper-case hex, padded to digits: 0x2A with 4 gives "$002A". Codes
  // fit in 16 bits, so 8 bytes suffice.
  std::snprintf(buf, sizeof buf, "$%0*X", digits, static_cast<unsigned>(code));
  return buf;
}

[[noreturn]] void ConvertFail(const Variant& v, const char* target) {
  throw EConvertError("Could not convert variant of type (" + VarTypeName(v.TypeCode()) +
                      ") into type (" + target + ")");
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

} // namespace

std::string VarTypeName(uint16_t code) {
  // Flags are stripped one at a time and named in front, so an array of Integer reads "Array
  // Integer".
  if (code & kVarArrayFlag) return "Array " + VarTypeName(code & ~kVarArrayFlag);
  if (code & kVarByRefFlag) return "ByRef " + VarTypeName(code & ~kVarByRefFlag);
  // Code 15 has no name and is shown with two hex digits, not the four of the general fallback.
  if (code == 15) return "$0F";
  if (const char* name = BaseTypeName(code)) return name;
  // Any other unnamed code gets four hex digits, for example 0x200 gives "$0200".
  return HexName(code, 4);
}

Variant Variant::Currency(int64_t ten_thousandths) {
  Variant v;
  v.type_ = VarType::Currency;
  // Currency stores a fixed-point count of ten-thousandths: 1.5 is held as 15000.
  v.u_.i = ten_thousandths;
  return v;
}

Variant Variant::CurrencyFromDouble(double value) {
  // llround rounds halves away from zero, so 1.23456 becomes 12346 (1.2346), and -0.00005 becomes
  // -1.
  return Currency(static_cast<int64_t>(std::llround(value * 10000.0)));
}

Variant Variant::Date(double days) {
  Variant v;
  v.type_ = VarType::Date;
  v.u_.d = days;
  return v;
}

Variant Variant::Error(int32_t code) {
  Variant v;
  v.type_ = VarType::Error;
  v.u_.i = code;
  return v;
}

// Keeps the string payload but labels it with the given text kind.
Variant Variant::Text(std::string value, VarType kind) {
  Variant v(std::move(value));
  v.type_ = kind;
  return v;
}

// Sets only the kind; the payload keeps the default a fresh Variant has.
Variant Variant::OfType(uint16_t code) {
  Variant v;
  v.type_ = static_cast<VarType>(code);
  return v;
}

bool Variant::IsText() const {
  return type_ == VarType::OleStr || type_ == VarType::String || type_ == VarType::UnicodeString;
}

bool Variant::IsInteger() const {
  switch (type_) {
    case VarType::Smallint: case VarType::Integer: case VarType::Error: case VarType::ShortInt:
    case VarType::Byte: case VarType::Word: case VarType::Cardinal: case VarType::Int64:
    case VarType::UInt64:
      return true;
    default:
      return false;
  }
}

bool Variant::IsFloat() const {
  return type_ == VarType::Single || type_ == VarType::Double || type_ == VarType::Currency ||
         type_ == VarType::Date;
}

int64_t Variant::AsInt64() const {
  // Null reads as 0 rather than failing.
  if (IsNull()) return 0;
  if (type_ == VarType::UInt64) {
    // A UInt64 above INT64_MAX is refused instead of wrapping to a negative number.
    if (u_.u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) ConvertFail(*this, "Int64");
    return static_cast<int64_t>(u_.u);
  }
  if (IsInteger()) return u_.i;
  // True converts to -1, not 1.
  if (type_ == VarType::Boolean) return u_.b ? -1 : 0;
  // Rounds to the nearest whole unit, halves away from zero: 25000 (2.5) gives 3, and -25000 gives
  // -3.
  if (type_ == VarType::Currency) return static_cast<int64_t>(std::llround(static_cast<double>(u_.i) / 10000.0));
  if (type_ == VarType::Single || type_ == VarType::Double || type_ == VarType::Date) {
    // The 9.2e18 bound stays below INT64_MAX (about 9.22e18), so llround cannot overflow. NaN and
    // infinities fail.
    if (!std::isfinite(u_.d) || std::fabs(u_.d) >= 9.2e18) ConvertFail(*this, "Int64");
    return static_cast<int64_t>(std::llround(u_.d));
  }
  if (IsText()) {
    int64_t out = 0;
    // Text is tried first as an exact integer after trimming spaces and tabs, so " 42 " gives 42.
    if (ParseInt64(Trim(s_), out)) return out;
    double d = 0;
    // It falls back to a decimal with no fraction: "1e3" gives 1000, while "2.5" throws.
    if (ParseDouble(Trim(s_), d) && std::isfinite(d) && std::fabs(d) < 9.2e18 && d == std::floor(d))
      return static_cast<int64_t>(d);
    throw EConvertError("'" + s_ + "' is not a valid integer value");
  }
  ConvertFail(*this, "Int64");
}

uint64_t Variant::AsUInt64() const {
  // UInt64 is returned directly, so values above INT64_MAX survive. Every other kind goes through
  // AsInt64, and negatives fail.
  if (type_ == VarType::UInt64) return u_.u;
  const int64_t v = AsInt64();
  if (v < 0) ConvertFail(*this, "UInt64");
  return static_cast<uint64_t>(v);
}

double Variant::AsDouble() const {
  if (IsNull()) return 0.0;
  if (type_ == VarType::UInt64) return static_cast<double>(u_.u);
  if (IsInteger()) return static_cast<double>(u_.i);
  // True converts to -1.0, matching AsInt64.
  if (type_ == VarType::Boolean) return u_.b ? -1.0 : 0.0;
  if (type_ == VarType::Currency) return static_cast<double>(u_.i) / 10000.0;
  if (type_ == VarType::Single || type_ == VarType::Double || type_ == VarType::Date) return u_.d;
  if (IsText()) {
    double d = 0;
    if (ParseDouble(Trim(s_), d)) return d;
    throw EConvertError("'" + s_ + "' is not a valid floating point value");
  }
  ConvertFail(*this, "Double");
}

bool Variant::AsBoolean() const {
  if (IsNull()) return false;
  if (type_ == VarType::Boolean) return u_.b;
  if (type_ == VarType::UInt64) return u_.u != 0;
  if (IsInteger() || type_ == VarType::Currency) return u_.i != 0;
  if (type_ == VarType::Single || type_ == VarType::Double || type_ == VarType::Date) return u_.d != 0.0;
  if (IsText()) {
    const std::string_view t = Trim(s_);
    // Compares case-insensitively against a lower-case word, so "TRUE" and " False " are both
    // recognised.
    auto same = [&](std::string_view w) {
      if (t.size() != w.size()) return false;
      for (size_t i = 0; i < t.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(t[i])) != w[i]) return false;
      return true;
    };
    if (same("true")) return true;
    if (same("false")) return false;
    int64_t n = 0;
    // Numeric text counts as true when non-zero: "0" gives false, "-1" gives true, and "yes"
    // throws.
    if (ParseInt64(t, n)) return n != 0;
    throw EConvertError("'" + s_ + "' is not a valid boolean value");
  }
  ConvertFail(*this, "Boolean");
}

std::string Variant::AsString() const {
  switch (type_) {
    case VarType::Empty:
    case VarType::Null:
      return {};
    case VarType::Boolean:
      return u_.b ? "True" : "False";
    case VarType::Single:
      // Single is held as a double, so it is narrowed back to float first. 0.1f then prints as
      // "0.1" rather than its double expansion.
      return FormatDouble(static_cast<float>(u_.d));
    case VarType::Double:
      return FormatDouble(u_.d);
    case VarType::Currency:
      return FormatCurrency(u_.i);
    case VarType::Date:
      return DateTimeToText(u_.d);
    case VarType::UInt64:
      return std::to_string(u_.u);
    default:
      // Integer kinds other than UInt64, including Error, print their signed value.
      if (IsInteger()) return std::to_string(u_.i);
      if (IsText()) return s_;
      ConvertFail(*this, "String");
  }
}

int64_t Variant::AsCurrency() const {
  if (type_ == VarType::Currency) return u_.i;
  if (IsInteger()) {
    // kMax is the largest whole amount whose ten-thousandths still fit in int64. Beyond it n *
    // 10000 would overflow.
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max() / 10000;
    const int64_t n = AsInt64();
    if (n > kMax || n < -kMax) ConvertFail(*this, "Currency");
    return n * 10000;
  }
  // Floats, booleans and text go through AsDouble, so "1.25" gives 12500, with the same range
  // guard as AsInt64.
  const double scaled = AsDouble() * 10000.0;
  if (!std::isfinite(scaled) || std::fabs(scaled) >= 9.2e18) ConvertFail(*this, "Currency");
  return static_cast<int64_t>(std::llround(scaled));
}

double Variant::AsDate() const {
  if (type_ == VarType::Date) return u_.d;
  if (IsText()) {
    double d = 0;
    // Text is tried as a date and time, then as a time alone; both work on the trimmed string.
    if (TextToDateTime(Trim(s_), d) || TextToTime(Trim(s_), d)) return d;
    throw EConvertError("'" + s_ + "' is not a valid date and time");
  }
  // Every other kind uses its numeric value as a day count.
  return AsDouble();
}

bool operator==(const Variant& a, const Variant& b) {
  // Kinds must match exactly, so Integer 1 and Int64 1 compare unequal.
  if (a.type_ != b.type_) return false;
  switch (a.type_) {
    case VarType::Empty:
    case VarType::Null:
      return true;
    case VarType::Boolean:
      return a.u_.b == b.u_.b;
    case VarType::Single:
    case VarType::Double:
    case VarType::Date:
      // Doubles compare numerically, so a NaN never equals itself.
      return a.u_.d == b.u_.d;
    default:
      if (a.IsText()) return a.s_ == b.s_;
      // Currency, Error and the integer kinds compare the stored integer.
      return a.u_.i == b.u_.i;
  }
}

std::string FormatDouble(double v) {
  // Spells out NaN and infinities in a fixed form.
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v > 0 ? "INF" : "-INF";
  char buf[32];
  // to_chars gives the shortest text that reads back to the same double, with '.' as the separator
  // whatever the locale. The result fits in 32 bytes.
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

std::string FormatCurrency(int64_t t) {
  const bool neg = t < 0;
  // Negating in unsigned arithmetic keeps INT64_MIN representable.
  const uint64_t a = neg ? 0 - static_cast<uint64_t>(t) : static_cast<uint64_t>(t);
  std::string s = std::to_string(a / 10000);
  // Trailing zeros of the fraction are dropped: 15000 gives "1.5", -12345 gives "-1.2345", and
  // 20000 gives "2".
  uint64_t frac = a % 10000;
  if (frac != 0) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04u", static_cast<unsigned>(frac));
    std::string f(buf);
    while (!f.empty() && f.back() == '0') f.pop_back();
    s += "." + f;
  }
  return neg ? "-" + s : s;
}

bool ParseInt64(std::string_view text, int64_t& out) {
  // from_chars refuses a leading '+', so one is stripped here.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  auto res = std::from_chars(text.data(), text.data() + text.size(), out);
  // The whole text must be consumed and fit in int64: "12a" and values past the range both give
  // false.
  return res.ec == std::errc() && res.ptr == text.data() + text.size();
}

bool ParseDouble(std::string_view text, double& out) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  // Only decimal numbers: "nan", "inf" and "infinity" are not numbers in SQL.
  const std::string_view digits = text.front() == '-' ? text.substr(1) : text;
  // After an optional sign a digit or '.' must follow, so ".5" parses while "inf", "nan" and "e5"
  // are refused.
  if (digits.empty() || !(std::isdigit(static_cast<unsigned char>(digits.front())) || digits.front() == '.'))
    return false;
  double v = 0;
  const auto res = std::from_chars(text.data(), text.data() + text.size(), v);
  // Trailing characters make the text invalid, even when a number was read.
  if (res.ptr != text.data() + text.size()) return false;
  if (res.ec == std::errc::result_out_of_range) {
    // Too small reads as zero (or the nearest subnormal), as the SQL engines read it; too
    // large is refused, since no double holds it.
    const std::string copy(text);
    // strtod_l with a C locale, created once, keeps '.' as the decimal point whatever the process
    // locale is.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
    v = strtod_l(copy.c_str(), nullptr, c_locale);
    // An overflowing value comes back infinite and is refused.
    if (std::isinf(v)) return false;
  } else if (res.ec != std::errc()) {
    return false;
  }
  out = v;
  return true;
}

} // namespace webdb
