// Variant: a tagged value whose kind codes are the ones command items carry on the wire.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace webdb {

// Kind codes. Supported kinds have a payload; the others exist so that a value of an
// unsupported kind can be named in error messages.
enum class VarType : uint16_t {
  Empty = 0,
  Null = 1,
  Smallint = 2,
  Integer = 3,
  Single = 4,
  Double = 5,
  Currency = 6,
  Date = 7,
  OleStr = 8,
  Dispatch = 9,
  Error = 10,
  Boolean = 11,
  Variant = 12,
  Unknown = 13,
  Decimal = 14,
  ShortInt = 16,
  Byte = 17,
  Word = 18,
  Cardinal = 19,
  Int64 = 20,
  UInt64 = 21,
  String = 0x100,
  Any = 0x101,
  UnicodeString = 0x102,
};

inline constexpr uint16_t kVarArrayFlag = 0x2000;
inline constexpr uint16_t kVarByRefFlag = 0x4000;

// The name of a kind code as error messages spell it ("Integer", "Dispatch", "$0F",
// "Array Integer", "ByRef Double", "$1234").
std::string VarTypeName(uint16_t code);

// A value of one kind. Integer kinds keep their width, Single keeps float precision,
// Currency is a signed count of ten-thousandths, Date is days since 1899-12-30.
class Variant {
public:
  Variant() = default;  // Empty
  Variant(bool v) : type_(VarType::Boolean) { u_.b = v; }
  Variant(signed char v) : type_(VarType::ShortInt) { u_.i = v; }
  Variant(unsigned char v) : type_(VarType::Byte) { u_.i = v; }
  Variant(short v) : type_(VarType::Smallint) { u_.i = v; }
  Variant(unsigned short v) : type_(VarType::Word) { u_.i = v; }
  Variant(int v) : type_(VarType::Integer) { u_.i = v; }
  Variant(unsigned int v) : type_(VarType::Cardinal) { u_.i = v; }
  Variant(long v) : type_(VarType::Int64) { u_.i = v; }
  Variant(long long v) : type_(VarType::Int64) { u_.i = v; }
  Variant(unsigned long v) : type_(VarType::UInt64) { u_.u = v; }
  Variant(unsigned long long v) : type_(VarType::UInt64) { u_.u = v; }
  Variant(float v) : type_(VarType::Single) { u_.d = v; }
  Variant(double v) : type_(VarType::Double) { u_.d = v; }
  Variant(const char* v) : type_(VarType::UnicodeString), s_(v) {}
  Variant(std::string v) : type_(VarType::UnicodeString), s_(std::move(v)) {}
  Variant(std::string_view v) : type_(VarType::UnicodeString), s_(v) {}

  static Variant Null() { return OfType(static_cast<uint16_t>(VarType::Null)); }
  static Variant Currency(int64_t ten_thousandths);
  static Variant CurrencyFromDouble(double value);  // rounded to the nearest ten-thousandth
  static Variant Date(double days_since_1899_12_30);
  static Variant Error(int32_t code);
  static Variant Text(std::string value, VarType kind);  // kind: OleStr, String or UnicodeString
  // A value carrying any kind code without payload (for unsupported kinds in tests and messages).
  static Variant OfType(uint16_t code);

  [[nodiscard]] VarType Type() const { return type_; }
  [[nodiscard]] uint16_t TypeCode() const { return static_cast<uint16_t>(type_); }
  [[nodiscard]] bool IsEmpty() const { return type_ == VarType::Empty; }
  [[nodiscard]] bool IsNull() const { return type_ == VarType::Empty || type_ == VarType::Null; }
  [[nodiscard]] bool IsText() const;
  [[nodiscard]] bool IsInteger() const;  // any integer kind, Error included
  [[nodiscard]] bool IsFloat() const;    // Single, Double, Currency, Date

  // Conversions. Text parses strictly in the invariant format (decimal point, ISO-8601
  // dates); a text that does not fit raises EConvertError. Null converts to 0, false, "".
  [[nodiscard]] int64_t AsInt64() const;
  [[nodiscard]] uint64_t AsUInt64() const;
  [[nodiscard]] double AsDouble() const;
  [[nodiscard]] bool AsBoolean() const;
  [[nodiscard]] std::string AsString() const;  // invariant text form
  [[nodiscard]] int64_t AsCurrency() const;    // ten-thousandths
  [[nodiscard]] double AsDate() const;

  // Payload access without conversion (valid for the matching kinds).
  [[nodiscard]] const std::string& RawText() const { return s_; }
  [[nodiscard]] int64_t RawInt() const { return u_.i; }
  [[nodiscard]] uint64_t RawUInt() const { return u_.u; }
  [[nodiscard]] double RawDouble() const { return u_.d; }
  [[nodiscard]] bool RawBool() const { return u_.b; }

  // Same kind and same payload (Null equals Null; Empty equals Empty).
  friend bool operator==(const Variant& a, const Variant& b);

private:
  VarType type_ = VarType::Empty;
  union {
    int64_t i;
    uint64_t u;
    double d;
    bool b;
  } u_{0};
  std::string s_;
};

using TValues = std::vector<Variant>;
using TStrArray = std::vector<std::string>;

// Invariant number and date texts shared by every converter.
std::string FormatDouble(double v);  // shortest text that reads back to the same double
std::string FormatCurrency(int64_t ten_thousandths);
bool ParseInt64(std::string_view text, int64_t& out);
// Decimal number texts only, as SQL reads them: "nan" and "inf" texts are refused, a number
// too small for a double reads as 0 (or the nearest subnormal), one too large is refused.
bool ParseDouble(std::string_view text, double& out);

} // namespace webdb
