// Variant kinds, conversions and invariant texts; date-time and GUID texts.
#include <gtest/gtest.h>

#include <limits>
#include <regex>
#include <set>

#include "webdb/platform/datetime.h"
#include "webdb/platform/exceptions.h"
#include "webdb/platform/guid.h"
#include "webdb/platform/variant.h"

using namespace webdb;

TEST(Variant, ConstructorsPickTheKindOfTheirType) {
  // Each constructor or factory must yield its own kind; the narrow integer types keep distinct
  // kinds rather than widening to Integer.
  const struct {
    Variant v;
    VarType kind;
  } cases[] = {
      {Variant(), VarType::Empty},
      {Variant::Null(), VarType::Null},
      {Variant(static_cast<short>(1)), VarType::Smallint},
      {Variant(1), VarType::Integer},
      {Variant(1.5f), VarType::Single},
      {Variant(1.5), VarType::Double},
      {Variant::Currency(15000), VarType::Currency},
      {Variant::Date(1.0), VarType::Date},
      {Variant::Error(7), VarType::Error},
      {Variant(true), VarType::Boolean},
      {Variant(static_cast<signed char>(-1)), VarType::ShortInt},
      {Variant(static_cast<unsigned char>(1)), VarType::Byte},
      {Variant(static_cast<unsigned short>(1)), VarType::Word},
      {Variant(1u), VarType::Cardinal},
      {Variant(1LL), VarType::Int64},
      {Variant(1ULL), VarType::UInt64},
      {Variant("x"), VarType::UnicodeString},
      {Variant::Text("x", VarType::String), VarType::String},
  };
  for (const auto& c : cases) EXPECT_EQ(c.v.Type(), c.kind) << VarTypeName(c.v.TypeCode());
}

TEST(Variant, KindNamesForMessages) {
  // Known codes map to names; an unnamed base code such as 15 is shown as "$" and two hex digits.
  EXPECT_EQ(VarTypeName(3), "Integer");
  EXPECT_EQ(VarTypeName(9), "Dispatch");
  EXPECT_EQ(VarTypeName(15), "$0F");
  EXPECT_EQ(VarTypeName(0x101), "Any");
  // Flag bits above the base code become prefixes ("Array", "ByRef") before the base name; a value
  // that fits no known pattern, like 0x1234, falls back to four hex digits.
  EXPECT_EQ(VarTypeName(0x2003), "Array Integer");
  EXPECT_EQ(VarTypeName(0x4005), "ByRef Double");
  EXPECT_EQ(VarTypeName(0x1234), "$1234");
}

TEST(Variant, InvariantTextForms) {
  // Text forms do not depend on locale: shortest decimals with a dot, Currency with four implied
  // decimal places (-12345 reads -1.2345, 20000 reads 2), Null as empty text, and Date as ISO date
  // and time.
  EXPECT_EQ(Variant(0.1).AsString(), "0.1");
  EXPECT_EQ(Variant(1.5f).AsString(), "1.5");
  EXPECT_EQ(Variant::Currency(-12345).AsString(), "-1.2345");
  EXPECT_EQ(Variant::Currency(20000).AsString(), "2");
  EXPECT_EQ(Variant(true).AsString(), "True");
  EXPECT_EQ(Variant::Null().AsString(), "");
  EXPECT_EQ(Variant::Date(EncodeDateTime(2024, 2, 29, 13, 5, 9)).AsString(), "2024-02-29 13:05:09");
  // The minimum is written as an expression because the literal 9223372036854775808 does not fit a
  // long long.
  EXPECT_EQ(Variant(-9223372036854775807LL - 1).AsString(), "-9223372036854775808");
}

TEST(Variant, TextConversionsAreStrict) {
  // Surrounding spaces are trimmed, but a comma as decimal separator, non-numeric text or "null"
  // raises EConvertError.
  EXPECT_EQ(Variant(" 42 ").AsInt64(), 42);
  EXPECT_DOUBLE_EQ(Variant("2.5").AsDouble(), 2.5);
  EXPECT_TRUE(Variant("TRUE").AsBoolean());
  EXPECT_FALSE(Variant("0").AsBoolean());
  EXPECT_THROW((void)Variant("2,5").AsDouble(), EConvertError);
  EXPECT_THROW((void)Variant("abc").AsInt64(), EConvertError);
  EXPECT_THROW((void)Variant("null").AsBoolean(), EConvertError);
  // Values outside the int64 range, whether from a double or from the UInt64 maximum, raise
  // instead of wrapping.
  EXPECT_THROW((void)Variant(1e300).AsInt64(), EConvertError);
  EXPECT_THROW((void)Variant(std::numeric_limits<unsigned long long>::max()).AsInt64(), EConvertError);
}

// Values beyond what the target can hold raise instead of overflowing (undefined behaviour).
TEST(Variant, OutOfRangeConversionsRaise) {
  // AsCurrency scales by 10000: 922337203685477 × 10000 = 9223372036854770000 fits in int64, while
  // 922337203685478 would pass 9223372036854775807, so it raises in either sign.
  EXPECT_EQ(Variant(922337203685477LL).AsCurrency(), 9223372036854770000LL);
  EXPECT_THROW((void)Variant(922337203685478LL).AsCurrency(), EConvertError);
  EXPECT_THROW((void)Variant(-922337203685478LL).AsCurrency(), EConvertError);
  EXPECT_THROW((void)Variant(1e300).AsCurrency(), EConvertError);
  EXPECT_THROW((void)Variant("1e300").AsCurrency(), EConvertError);
  // Dates count days; the range that can be formatted runs from -693959 (0000-01-01) to just below
  // 2958466, so these values, NaN and infinity raise.
  for (const double bad : {1e300, -1e300, std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity(), 2958466.0, -693960.0}) {
    EXPECT_THROW((void)Variant::Date(bad).AsString(), EConvertError) << bad;
  }
  // A fraction of .5 is noon, and a date at midnight prints without its time part.
  EXPECT_EQ(DateTimeToText(2958465.5), "9999-12-31 12:00:00");
  EXPECT_EQ(DateTimeToText(-693959.0), "0000-01-01");
}

TEST(DateTime, RoundTripsThroughTextAndParts) {
  // Day zero is 1899-12-30, so 1900-01-01 is day 2 and noon adds 0.5.
  EXPECT_DOUBLE_EQ(EncodeDateTime(1899, 12, 30), 0.0);
  EXPECT_DOUBLE_EQ(EncodeDateTime(1900, 1, 1, 12), 2.5);
  // Each text must read back to the same text: fractional seconds appear only when present, to
  // milliseconds.
  for (const char* text : {"2000-01-01", "1970-01-01 00:00:01", "2026-12-12 23:59:59.999", "1600-03-01"}) {
    double v = 0;
    ASSERT_TRUE(TextToDateTime(text, v)) << text;
    EXPECT_EQ(DateTimeToText(v), text);
  }
  double v = 0;
  // A "T" separator and a time without seconds are accepted on input.
  EXPECT_TRUE(TextToDateTime("2026-12-12T10:00", v));
  // Rejected inputs: empty text, impossible days or months, unpadded fields, out-of-range hours
  // and non-dates.
  for (const char* bad : {"", "2026-02-30", "2026-13-01", "2026-1-01", "2026-01-01 25:00", "x"})
    EXPECT_FALSE(TextToDateTime(bad, v)) << bad;
}

TEST(Guid, RandomVersion4BracedUpperCase) {
  // Braced upper-case hex, with the version nibble fixed to 4 and the variant nibble in 8 to B.
  const std::regex form(R"(\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\})");
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string g = NewGuidText();
    // 38 = 32 hex digits, 4 hyphens and 2 braces.
    ASSERT_EQ(g.size(), 38u);
    ASSERT_TRUE(std::regex_match(g, form)) << g;
    seen.insert(g);
  }
  // All 100 texts must be distinct.
  EXPECT_EQ(seen.size(), 100u);
}
