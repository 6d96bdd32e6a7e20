// Value, value-array and string-array encodings: golden bytes, round trips, refusals.
#include <gtest/gtest.h>

#include <cmath>

#include "support/bytes.h"
#include "webdb/command/command.h"
#include "webdb/platform/exceptions.h"
#include "webdb/platform/message_limit.h"

namespace webdb {
namespace {

using test::Bytes;
using test::Hex;

TEST(ItemEncoding, ValueArrayOfIntegerAndTextIsTheTwentyTwoByteExample) {
  TBytes out;
  AddBytes(TValues{Variant(5), Variant("ab")}, out);
  EXPECT_EQ(Hex(out), "02 00 00 00 06 00 00 00 03 00 05 00 00 00 04 00 00 00 02 01 61 62");
  const TValues back = BytesToTValues(out);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0], Variant(5));
  EXPECT_EQ(back[1], Variant("ab"));
}

// A boolean is the type code 0x0B followed by one 16-bit word: encoding writes FF FF for true and
// 00 00 for false. Decoding treats any non-zero word as true, whether the set bit is low (01 00)
// or high (00 80).
TEST(ItemEncoding, BooleanInsideValueArrayAndAnyNonZeroWordIsTrue) {
  TBytes out;
  AddBytes(TValues{Variant(true), Variant(false)}, out);
  EXPECT_EQ(Hex(out), "02 00 00 00 04 00 00 00 0B 00 FF FF 04 00 00 00 0B 00 00 00");
  EXPECT_EQ(BytesToVariant(Bytes({0x0B, 0, 0x01, 0})), Variant(true));
  EXPECT_EQ(BytesToVariant(Bytes({0x0B, 0, 0, 0x80})), Variant(true));
  EXPECT_EQ(BytesToVariant(Bytes({0x0B, 0, 0, 0})), Variant(false));
}

// Each kind: its encoding and what decoding gives back.
TEST(ItemEncoding, EveryKindHasItsWidthAndDecodesAsTheTableSays) {
  // Each case gives the value to encode, the exact hex expected and the value decoding should
  // return. The returned value can differ from the input: an empty Variant comes back as Null, a
  // single-precision 1.5 comes back as a double, and an Error comes back as a plain integer. Text
  // kinds write their bytes directly after the two-byte type code, with no length prefix, and an
  // empty string is the type code alone.
  struct Case {
    Variant in;
    std::string hex;
    Variant out;
  };
  const std::vector<Case> cases = {
      {Variant(), "00 00", Variant::Null()},
      {Variant::Null(), "01 00", Variant::Null()},
      {Variant(static_cast<short>(-2)), "02 00 FE FF", Variant(static_cast<short>(-2))},
      {Variant(-1), "03 00 FF FF FF FF", Variant(-1)},
      {Variant(1.5f), "04 00 00 00 C0 3F", Variant(1.5)},
      {Variant(1.5), "05 00 00 00 00 00 00 00 F8 3F", Variant(1.5)},
      {Variant::Currency(-12345678901234), "06 00 0E D0 31 8C C5 F4 FF FF", Variant::Currency(-12345678901234)},
      {Variant::Date(2.25), "07 00 00 00 00 00 00 00 02 40", Variant::Date(2.25)},
      {Variant::Text("x", VarType::OleStr), "08 00 78", Variant::Text("x", VarType::OleStr)},
      {Variant::Error(7), "0A 00 07 00 00 00", Variant(7)},
      {Variant(true), "0B 00 FF FF", Variant(true)},
      {Variant(static_cast<signed char>(-3)), "10 00 FD", Variant(static_cast<signed char>(-3))},
      {Variant(static_cast<unsigned char>(200)), "11 00 C8", Variant(static_cast<unsigned char>(200))},
      {Variant(static_cast<unsigned short>(65535)), "12 00 FF FF", Variant(static_cast<unsigned short>(65535))},
      {Variant(4000000000u), "13 00 00 28 6B EE", Variant(4000000000u)},
      {Variant(-5LL), "14 00 FB FF FF FF FF FF FF FF", Variant(-5LL)},
      {Variant(18446744073709551615ULL), "15 00 FF FF FF FF FF FF FF FF", Variant(18446744073709551615ULL)},
      {Variant::Text("é", VarType::String), "00 01 C3 A9", Variant::Text("é", VarType::String)},
      {Variant("€"), "02 01 E2 82 AC", Variant("€")},
      {Variant(""), "02 01", Variant("")},
  };
  for (const Case& c : cases) {
    // Starting from non-empty content shows that encoding a single value replaces the output. The
    // expected hex holds only the new encoding, with no trace of "old content".
    TBytes out = "old content";
    AddBytes(c.in, out);
    // The input's type name labels each failure so the failing row can be identified.
    EXPECT_EQ(Hex(out), c.hex) << VarTypeName(c.in.TypeCode());
    const Variant back = BytesToVariant(out);
    EXPECT_EQ(back, c.out) << VarTypeName(c.in.TypeCode());
    // Equality alone is not enough: this check also requires the decoded kind to match, for
    // example a double and not a single.
    EXPECT_EQ(back.Type(), c.out.Type()) << VarTypeName(c.in.TypeCode());
  }
}

// Encoding refusals throw EConvertError from AddBytes, and decoding refusals throw EProtocolError
// from BytesTo. Both messages quote the kind's name, and codes without a name appear as $ followed
// by four hex digits.
TEST(ItemEncoding, UnsupportedKindsAreRefusedWithTheirNames) {
  const std::vector<std::pair<uint16_t, std::string>> cases = {
      {9, "Dispatch"}, {12, "Variant"}, {13, "Unknown"}, {14, "Decimal"}, {15, "$0F"}, {0x101, "Any"},
      {0x2003, "Array Integer"}, {0x4005, "ByRef Double"}, {0x1234, "$1234"}};
  for (const auto& [code, name] : cases) {
    TBytes out = "kept";
    try {
      AddBytes(Variant::OfType(code), out);
      ADD_FAILURE() << name;
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), "WebDBCommand_U.AddBytes: \"" + name + "\" type not support");
    }
    // A refused value leaves the output exactly as it was.
    EXPECT_EQ(out, "kept");
    // The decoder sees only the two little-endian type-code bytes, with no payload, so the refusal
    // must come from the code itself.
    const std::string enc{static_cast<char>(code & 0xFF), static_cast<char>(code >> 8)};
    try {
      (void)BytesToVariant(enc);
      ADD_FAILURE() << name;
    } catch (const EProtocolError& e) {
      EXPECT_EQ(e.Message(), "WebDBCommand_U.BytesTo: \"" + name + "\" type not support");
    }
  }
}

// The first element is valid, but the refusal of the second aborts the whole array. No partial
// encoding is appended.
TEST(ItemEncoding, UnsupportedElementEndsTheWholeArray) {
  TBytes out = "prefix";
  EXPECT_THROW(AddBytes(TValues{Variant(1), Variant::OfType(9)}, out), EConvertError);
  EXPECT_EQ(out, "prefix");
}

// Input shorter than the header decodes as nothing rather than throwing: fewer than two bytes for
// a value and fewer than four for an array count. Encoding an empty array writes nothing at all,
// not even a zero count.
TEST(ItemEncoding, ShortInputsDecodeAsNothing) {
  EXPECT_TRUE(BytesToVariant("").IsNull());
  EXPECT_TRUE(BytesToVariant("\x03").IsNull());
  EXPECT_TRUE(BytesToTValues("").empty());
  EXPECT_TRUE(BytesToTValues(std::string(3, '\x05')).empty());
  EXPECT_TRUE(BytesToTStrArray("\x01\x00\x00").empty());
  TBytes out = "x";
  AddBytes(TValues{}, out);
  AddBytes(TStrArray{}, out);
  EXPECT_EQ(out, "x");
}

// String-array elements are raw bytes with no type code. One empty string is a count of 1 and a
// length of 0, which makes 8 bytes in total.
TEST(ItemEncoding, StringArrayOfOneEmptyString) {
  TBytes out;
  AddBytes(TStrArray{""}, out);
  EXPECT_EQ(Hex(out), "01 00 00 00 00 00 00 00");
  EXPECT_EQ(BytesToTStrArray(out), TStrArray{""});
  TBytes two;
  AddBytes(TStrArray{"ab", "ü"}, two);
  EXPECT_EQ(BytesToTStrArray(two), (TStrArray{"ab", "ü"}));
}

// Counts and lengths that do not fit the bytes there, for both array decoders.
TEST(ItemEncoding, BadCountsAndLengthsRaiseProtocolErrors) {
  const std::vector<std::string> bad = {
      Bytes({0xFF, 0xFF, 0xFF, 0xFF}),                          // negative count
      Bytes({0x02, 0, 0, 0, 0, 0, 0, 0}),                       // two elements, room for one length
      Bytes({0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0}),              // huge count
      Bytes({0x01, 0, 0, 0, 0x05, 0, 0, 0, 0x61}),              // length past the end
      Bytes({0x01, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0x61}),     // negative length
      Bytes({0x02, 0, 0, 0, 0, 0, 0, 0, 0x01}),                 // second element cut in its length
  };
  // The same malformed headers must be refused by both the value-array decoder and the
  // string-array decoder.
  for (const std::string& b : bad) {
    EXPECT_THROW((void)BytesToTValues(b), EProtocolError) << Hex(b);
    EXPECT_THROW((void)BytesToTStrArray(b), EProtocolError) << Hex(b);
  }
  // A payload shorter than its kind needs.
  EXPECT_THROW((void)BytesToVariant(Bytes({0x05, 0, 1, 2, 3})), EProtocolError);
  // Exactly two bytes is a full type code, so this is not treated as a short input. The four-byte
  // integer payload is missing, and that raises an error instead of returning Null.
  EXPECT_THROW((void)BytesToVariant(Bytes({0x03, 0})), EProtocolError);
}

// The encoded array is 4 count bytes + 4 length bytes + 100 data bytes = 108 bytes. That is over a
// limit of 64, so decoding refuses it.
TEST(ItemEncoding, ArraysLargerThanTheMessageLimitAreRefused) {
  TBytes big;
  AddBytes(TStrArray{std::string(100, 'a')}, big);
  SetMaxMessageSize(64);
  EXPECT_THROW((void)BytesToTStrArray(big), EProtocolError);
  // The limit is global, so it is restored before the next check and before other tests run.
  SetMaxMessageSize(kDefaultMaxMessageSize);
  EXPECT_EQ(BytesToTStrArray(big).at(0).size(), 100u);
}

// The ranged overload appends count bytes starting at start. For "xyz", (1, 2) appends "yz", and
// (3, 0) is an empty range at the end and is allowed. A range running past the end (2, 2) or a
// negative start throws EArgumentOutOfRange.
TEST(ItemEncoding, AddBytesAppendsWholeOrRange) {
  TBytes d = "ab";
  AddBytes("cd", d);
  AddBytes("", d);
  AddBytes("xyz", d, 1, 2);
  AddBytes("xyz", d, 3, 0);
  EXPECT_EQ(d, "abcdyz");
  EXPECT_THROW(AddBytes("xyz", d, 2, 2), EArgumentOutOfRange);
  EXPECT_THROW(AddBytes("xyz", d, -1, 1), EArgumentOutOfRange);
}

} // namespace
} // namespace webdb
