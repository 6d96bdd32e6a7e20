// Values kept exactly on their way in and out: UTF-8 checks, number and decimal texts,
// microsecond time stamps, and SQLite columns whose values are of several kinds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "connection_test_support.h"
#include "webdb/platform/datetime.h"
#include "webdb/platform/memtable.h"
#include "webdb/platform/utf8.h"

using namespace webdb;
using webdb::test::MessageOf;
using webdb::test::ScratchDir;

namespace {

// invalid_at is the offset of the first bad byte, or npos. replaced is nullptr when the text stays
// as it was, and replacements counts the inserted three-byte sequences.
TEST(Utf8, FindsTheFirstInvalidByteAndReplacesEachInvalidSequence) {
  const struct {
    std::string text;
    size_t invalid_at;
    const char* replaced;
    size_t replacements;
  } cases[] = {
      {"plain", std::string::npos, "plain", 0},
      {std::string("nul\0ok", 6), std::string::npos, nullptr, 0},
      {"Grüße 漢字 😀", std::string::npos, "Grüße 漢字 😀", 0},
      {"a\xFF" "b", 1, "a\xEF\xBF\xBD" "b", 1},
      {"\xC3", 0, "\xEF\xBF\xBD", 1},                       // cut off
      {"x\xC0\xAF", 1, "x\xEF\xBF\xBD\xEF\xBF\xBD", 2},     // overlong "/"
      {"\xED\xA0\x80z", 0, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz", 3},  // a surrogate
      {"\xF4\x90\x80\x80", 0, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", 4},  // above U+10FFFF
      {"\xE2\x82" "A", 0, "\xEF\xBF\xBD" "A", 1},           // a sequence cut short counts once
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(InvalidUtf8Offset(c.text), c.invalid_at);
    std::string s = c.text;
    EXPECT_EQ(ReplaceInvalidUtf8(s), c.replacements);
    EXPECT_EQ(s, c.replaced ? std::string(c.replaced) : c.text);
    // Every case checked here comes out valid after replacement.
    EXPECT_TRUE(IsValidUtf8(s));
  }
  // With the flag false a NUL is a problem, and the NUL at index 2 is reported as byte 3. With the
  // flag true the NUL passes, and the 0xFF at index 4 is reported as byte 5, so byte numbers start
  // at 1.
  EXPECT_EQ(TextProblem(std::string("ab\0c\xFF", 5), false), "text holds a NUL byte at byte 3");
  EXPECT_EQ(TextProblem(std::string("ab\0c\xFF", 5), true), "text is not valid UTF-8 at byte 5");
  EXPECT_EQ(TextProblem("fine", false), "");
}

// Underflow goes to a signed zero and 4.9e-324 rounds to the smallest subnormal, printed as
// 5e-324. Spaces around the number and a plus sign are accepted. NaN, infinities, overflow, a
// comma, an empty text and a lone point are refused.
TEST(NumberTexts, ReadAsTheSqlEnginesReadThem) {
  const struct {
    const char* text;
    const char* value;  // FormatDouble of the result; nullptr: refused
  } cases[] = {
      {"1.5", "1.5"},       {"-1e-400", "-0"}, {"1e-400", "0"},   {"4.9e-324", "5e-324"}, {"+2", "2"},
      {" 7 ", "7"},         {"nan", nullptr},  {"NaN", nullptr},  {"inf", nullptr},       {"-Infinity", nullptr},
      {"1e400", nullptr},   {"-1e400", nullptr}, {"1,5", nullptr}, {"", nullptr},          {".", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Variant v(c.text);
    if (c.value == nullptr) {
      EXPECT_EQ(MessageOf([&] { (void)v.AsDouble(); }), "'" + std::string(c.text) + "' is not a valid floating point value");
    } else {
      EXPECT_EQ(FormatDouble(v.AsDouble()), c.value);
    }
  }
  // A field takes the same rule: nan is refused naming the text and the field.
  TMemTable t;
  t.FieldDefs().Add("price", TFieldType::ftFloat);
  t.Open();
  t.Append();
  EXPECT_EQ(MessageOf([&] { t.Fields(0).SetAsString("nan"); }),
            "'nan' is not a valid floating point value for field 'price'");
  // Underflow is accepted in a field too and stores 0.0.
  t.Fields(0).SetAsString("-1e-400");
  EXPECT_EQ(t.Fields(0).AsFloat(), 0.0);
}

// The canonical form drops leading zeros and the sign of a zero, and it keeps trailing fraction
// zeros. It applies any exponent, so "1234.5E-6" becomes "0.0012345", and it drops a point with no
// digits after it.
TEST(ExactDecimals, KeepEveryDigitInCanonicalText) {
  const struct {
    const char* text;
    const char* canonical;  // nullptr: not a decimal number
  } cases[] = {
      {"12345678901234567.89", "12345678901234567.89"},
      {"-0012.50", "-12.50"},
      {"+.5", "0.5"},
      {"-0.00", "0.00"},
      {"1.5e3", "1500"},
      {"1234.5E-6", "0.0012345"},
      {"7.", "7"},
      {"1e", nullptr},
      {"abc", nullptr},
      {"NaN", nullptr},
      {"1.2.3", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string out;
    EXPECT_EQ(CanonicalDecimal(c.text, out), c.canonical != nullptr);
    if (c.canonical) {
      EXPECT_EQ(out, c.canonical);
    }
  }
  TMemTable t;
  t.FieldDefs().Add("amount", TFieldType::ftBCD);
  t.Open();
  t.Append();
  // A double of 1e20 is stored as its full 21-digit integer text.
  t.Fields(0).SetValue(Variant(1e20));
  EXPECT_EQ(t.Fields(0).AsString(), "100000000000000000000");
  t.Fields(0).SetAsString("-12345678901234567.80");
  t.Post();
  EXPECT_EQ(t.Fields(0).AsString(), "-12345678901234567.80");
  // The value is kept as a string Variant. Its 19 significant digits are more than a double holds
  // exactly.
  EXPECT_EQ(t.Fields(0).Value(), Variant::Text("-12345678901234567.80", VarType::String));
  t.Edit();
  // The text is refused in the edit state with the field's name in the message.
  EXPECT_EQ(MessageOf([&] { t.Fields(0).SetAsString("12abc"); }),
            "'12abc' is not a valid decimal number for field 'amount'");
}

// A double holds days since 1899-12-30 to better than half a microsecond for fewer than
// 65536 days either side: rounding to the microsecond gives back every microsecond there.
TEST(MicrosecondTimeStamps, RoundTripExactlyFrom1720To2079) {
  // A fixed seed makes every run check the same 200000 stamps.
  std::mt19937_64 rng(20240506);
  // Days stop at 28 so every month is valid, and years stay within the range the comment above
  // gives.
  std::uniform_int_distribution<int> year(1721, 2078), month(1, 12), day(1, 28), hour(0, 23), minsec(0, 59),
      us(0, 999999);
  for (int i = 0; i < 200000; ++i) {
    const int y = year(rng), mo = month(rng), d = day(rng), h = hour(rng), mi = minsec(rng), s = minsec(rng),
              u = us(rng);
    const double v = EncodeDateTimeUs(y, mo, d, h, mi, s, u);
    int y2, mo2, d2, h2, mi2, s2, u2;
    DecodeDateTimeUs(v, y2, mo2, d2, h2, mi2, s2, u2);
    ASSERT_EQ(std::vector<int>({y2, mo2, d2, h2, mi2, s2, u2}), std::vector<int>({y, mo, d, h, mi, s, u}));
    double back = 0;
    // The text form carries all six fraction digits, so parsing it gives back the same double bit
    // for bit.
    ASSERT_TRUE(TextToDateTime(DateTimeToText(v), back));
    ASSERT_EQ(back, v);
  }
  // Milliseconds keep their short text everywhere; microseconds out of range are refused.
  EXPECT_EQ(DateTimeToText(EncodeDateTime(9999, 12, 31, 23, 59, 59, 123)), "9999-12-31 23:59:59.123");
  EXPECT_EQ(DateTimeToText(EncodeDateTime(2024, 5, 6, 7, 8, 9, 10)), "2024-05-06 07:08:09.010");
  double v = 0;
  // 2200 lies beyond the range in which microseconds round-trip, so a microsecond text for it is
  // refused.
  EXPECT_FALSE(TextToDateTime("2200-01-01 00:00:00.000001", v));
  // Seven fraction digits are refused. Nine whose last three are zeros, with a 'T' separator, are
  // accepted and printed with a space and six digits.
  EXPECT_FALSE(TextToDateTime("2024-01-01 00:00:00.1234567", v));
  EXPECT_TRUE(TextToDateTime("2024-01-01T00:00:00.123456000", v));
  EXPECT_EQ(DateTimeToText(v), "2024-01-01 00:00:00.123456");
  ASSERT_TRUE(TextToTime("23:59:59.999999", v));
  EXPECT_EQ(TimeToText(v), "23:59:59.999999");
}

// SQLite types values, not columns: every value of a column comes back as it was stored.
TEST(SqliteColumns, WidenWhenALaterValueDoesNotFit) {
  ScratchDir dir;
  auto c = test::SqliteConnection(dir.File("w.db"));
  // The column u has no declared type, so its type comes only from the values stored in it.
  c->ExecSQL("CREATE TABLE t (n INTEGER, i INTEGER, b BOOLEAN, d DATETIME, tm TIME, u)");
  c->ExecSQL("INSERT INTO t VALUES (1, 5, 1, '2024-05-06 07:08:09.123456', '07:08:09', NULL)");
  c->ExecSQL("INSERT INTO t VALUES (2, 1.5, 5, 'soon', '23:59:59.5', 9223372036854775807)");
  c->ExecSQL("INSERT INTO t VALUES (3, 'abc', 0, NULL, '2024-01-01 10:00:00', X'00FF')");
  const struct {
    const char* column;
    TFieldType type;
    std::vector<std::string> rows;
  } cases[] = {
      {"i", TFieldType::ftWideString, {"5", "1.5", "abc"}},
      {"b", TFieldType::ftLargeint, {"1", "5", "0"}},
      {"d", TFieldType::ftWideString, {"2024-05-06 07:08:09.123456", "soon", "<null>"}},
      {"tm", TFieldType::ftTime, {"07:08:09", "23:59:59.500"}},
      {"tm", TFieldType::ftWideString, {"07:08:09", "23:59:59.500", "2024-01-01 10:00:00"}},
      {"u", TFieldType::ftBlob, {"<null>", "9223372036854775807", std::string("\0\xFF", 2)}},
      {"coalesce(i, 0) + 0", TFieldType::ftFloat, {"5", "1.5", "0"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.column);
    auto q = c->CreateQuery();
    // Two rows of a time column are times; the third is a date and time, kept as text.
    q->SetSQL(std::string("SELECT ") + k.column + " AS v FROM t" + (k.rows.size() == 2 ? " WHERE n < 3" : "") +
              " ORDER BY n");
    q->Open();
    EXPECT_EQ(FieldTypeName(q->Fields(0).DataType()), std::string(FieldTypeName(k.type)));
    std::vector<std::string> rows;
    // Null values are shown as "<null>" so they can be told apart from empty texts.
    for (q->First(); !q->Eof(); q->Next()) rows.push_back(q->Fields(0).IsNull() ? "<null>" : q->Fields(0).AsString());
    EXPECT_EQ(rows, k.rows);
  }
  // A NaN would be stored as NULL: refused, naming the parameter.
  EXPECT_EQ(MessageOf([&] { c->ExecSQL("INSERT INTO t (n, i) VALUES (?, ?)", {Variant(4), Variant(std::nan(""))}); }),
            "SQLite: parameter 2: NaN cannot be stored (it would read as NULL)");
}

TEST(SqlText, WithANulByteIsRefusedBeforeItRuns) {
  ScratchDir dir;
  auto c = test::SqliteConnection(dir.File("n.db"));
  c->ExecSQL("CREATE TABLE a (x INTEGER)");
  c->ExecSQL("INSERT INTO a VALUES (10)");
  // "DELETE FROM a WHERE x=10" is 24 bytes long, so the NUL is at offset 24. The length 40 keeps
  // the bytes after it in the string.
  EXPECT_EQ(MessageOf([&] { c->ExecSQL(std::string("DELETE FROM a WHERE x=10\0; DROP TABLE a", 40)); }),
            "SQL text holds a NUL byte at offset 24; nothing was run");
  // The row is still there, so not even the text before the NUL was run.
  EXPECT_EQ(test::RowsOf(*c, "SELECT x FROM a"), std::vector<std::string>{"10"});
}

} // namespace

namespace {

// A posted row whose text the target cannot hold as it came fails, naming the field.
TEST(PostedRows, NameTheFieldWhoseTextCannotBeStored) {
  ScratchDir dir;
  auto native = test::SqliteConnection(dir.File("p.db"));
  // The same file is opened through the SQLite ODBC driver.
  TOdbcConnection odbc("Driver=SQLite3;Database=" + dir.File("p.db"));
  native->ExecSQL("CREATE TABLE t (id INTEGER, name TEXT)");
  const struct {
    TCustomConnection* connection;
    std::string text;
    const char* message;
  } cases[] = {
      {native.get(), "a\xFFz", "field 'name': text is not valid UTF-8 at byte 2"},
      {&odbc, "a\xFFz", "field 'name': text is not valid UTF-8 at byte 2"},
      {&odbc, std::string("nul\0x", 5), "field 'name': text holds a NUL byte at byte 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto q = c.connection->CreateQuery();
    // The condition is never true, so the query opens empty and serves only as the field layout
    // that Append writes into.
    q->SetSQL("SELECT * FROM t WHERE 1=2");
    q->Open();
    q->Append();
    q->Fields(0).SetAsInteger(1);
    q->Fields(1).SetAsString(c.text);
    EXPECT_EQ(MessageOf([&] { q->Post(); }), c.message);
  }
  // No row reached the table: each failing Post stored nothing.
  EXPECT_EQ(test::RowsOf(*native, "SELECT count(*) FROM t"), std::vector<std::string>{"0"});
}

} // namespace
