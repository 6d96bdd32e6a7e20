// The binary dataset format: round trips of every field type, golden header, refusals.
#include <gtest/gtest.h>

#include "platform/byte_order.h"
#include "webdb/platform/dataset_format.h"
#include "webdb/platform/exceptions.h"
#include "webdb/platform/memtable.h"

namespace webdb {
namespace {

// Adds one field for each type code from 1 to kLastFieldType, with size 30 for text types and 0
// for others.
TEST(DataSetFormat, EveryFieldTypeRoundTripsWithNulls) {
  TMemTable src;
  for (uint8_t t = 1; t <= kLastFieldType; ++t) {
    const auto type = static_cast<TFieldType>(t);
    src.FieldDefs().Add(std::string("f") + FieldTypeName(type), type, IsTextFieldType(type) ? 30 : 0);
  }
  src.Open();
  const int n = src.FieldCount();
  for (int row = 0; row < 3; ++row) {
    src.Append();
    for (int c = 0; c < n; ++c) {
      // (row + c) % 3 == 0 spreads nulls diagonally, with row 0 at columns 0, 3, 6, …, row 1 at 2,
      // 5, 8, …, and row 2 at 1, 4, 7, …, so every column holds both nulls and values.
      if ((row + c) % 3 == 0) continue;  // leaves a null
      TField& f = src.Fields(c);
      switch (StorageKindOf(f.DataType())) {
        case TStorageKind::Int: f.SetAsInteger(f.DataType() == TFieldType::ftBoolean ? 1 : 100 + row); break;
        case TStorageKind::Float: f.SetAsFloat(0.5 + row); break;
        case TStorageKind::Text:
          // Row 1's BCD value has 19 significant digits, more than a double keeps, so only a text
          // round trip preserves it exactly.
          if (f.DataType() == TFieldType::ftBCD) f.SetAsString(row == 1 ? "-12345678901234567.89" : "0.50");
          else f.SetAsString(row == 1 ? std::string("b\0y\xFFtes", 6) : "ünï");
          break;
      }
    }
    src.Post();
  }
  std::string bytes;
  SaveDataSet(src, bytes);
  EXPECT_TRUE(IsDataSetFormat(bytes));

  TMemTable dst;
  // dst starts with an unrelated field; LoadDataSet replaces it with the loaded structure, so
  // FieldCount must equal n.
  dst.FieldDefs().Add("stale", TFieldType::ftInteger);
  LoadDataSet(dst, bytes);
  ASSERT_EQ(dst.FieldCount(), n);
  ASSERT_EQ(dst.RecordCount(), 3);
  // The loaded table is open and positioned on its first record.
  EXPECT_EQ(dst.RecNo(), 1);
  for (int c = 0; c < n; ++c) {
    EXPECT_EQ(dst.Fields(c).FieldName(), src.Fields(c).FieldName());
    EXPECT_EQ(dst.Fields(c).DataType(), src.Fields(c).DataType());
    EXPECT_EQ(dst.Fields(c).Size(), src.Fields(c).Size());
  }
  // The raw row stores are compared per storage kind, so each cell is checked as stored rather
  // than through field conversions.
  for (size_t r = 0; r < 3; ++r)
    for (size_t c = 0; c < static_cast<size_t>(n); ++c) {
      const TRowStore& a = src.Store();
      const TRowStore& b = dst.Store();
      ASSERT_EQ(a.IsNull(r, c), b.IsNull(r, c)) << r << "," << c;
      if (a.IsNull(r, c)) continue;
      switch (a.Kind(c)) {
        case TStorageKind::Int: EXPECT_EQ(a.GetInt(r, c), b.GetInt(r, c)); break;
        case TStorageKind::Float: EXPECT_EQ(a.GetFloat(r, c), b.GetFloat(r, c)); break;
        case TStorageKind::Text: EXPECT_EQ(a.GetText(r, c), b.GetText(r, c)); break;
      }
    }
}

TEST(DataSetFormat, GoldenBytesOfASmallTable) {
  TMemTable t;
  t.FieldDefs().Add("Id", TFieldType::ftInteger);
  t.FieldDefs().Add("S", TFieldType::ftString, 5);
  t.Open();
  t.Append();
  t.Fields(0).SetAsInteger(7);
  t.Post();
  std::string bytes;
  SaveDataSet(t, bytes);
  // The length 12 + 11 + 10 + 4 + 9 = 46 is given explicitly because the expected bytes contain
  // zeros that would otherwise end the literal; field S is never set, so it is saved as null.
  const std::string expected("WDBD\x01\0\0\0\x02\0\0\0"
                             "\x02\0\0\0Id\x04\0\0\0\0"
                             "\x01\0\0\0S\x01\x05\0\0\0"
                             "\x01\0\0\0"
                             "\x02\x07\0\0\0\0\0\0\0",
                             12 + 11 + 10 + 4 + 9);
  EXPECT_EQ(bytes, expected);
}

TEST(DataSetFormat, EmptyTableKeepsItsStructure) {
  TMemTable t;
  t.FieldDefs().Add("A", TFieldType::ftFloat);
  std::string bytes;
  SaveDataSet(t, bytes);  // opens a closed dataset
  TMemTable back;
  LoadDataSet(back, bytes);
  // With zero rows the field list is still saved, so the table loads open with one field and Eof
  // true.
  EXPECT_EQ(back.RecordCount(), 0);
  EXPECT_EQ(back.FieldCount(), 1);
  EXPECT_TRUE(back.Eof());
}

// Each case breaks one count or length of a valid encoding.
TEST(DataSetFormat, MalformedBytesRaiseAndLeaveTheTableClosed) {
  TMemTable t;
  t.FieldDefs().Add("Name", TFieldType::ftString);
  t.Open();
  t.Append();
  t.Fields(0).SetAsString("abc");
  t.Post();
  std::string good;
  SaveDataSet(t, good);
  // Offsets: 8 field count, 12 name length, 16 name, 20 type, 21 size, 25 row count, 29 nulls, 30 text length.
  auto with = [&](size_t at, std::string_view b) {
    std::string s = good;
    s.replace(at, b.size(), b);
    return s;
  };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "empty"},
      {"XDBD" + good.substr(4), "magic"},
      {with(4, std::string("\x02\0", 2)), "version"},
      {with(8, std::string("\0\0\0\0", 4)), "no fields"},
      {with(8, "\xFF\xFF\xFF\x0F"), "field count"},
      {with(12, "\xFF\xFF\xFF\xFF"), "name length"},
      {with(20, "\x63"), "field type"},
      {with(21, "\xFF\xFF\xFF\xFF"), "negative size"},
      {with(25, "\xFF\xFF\xFF\xFF"), "row count"},
      {with(25, std::string("\x02\0\0\0", 4)), "rows missing"},
      {with(30, "\x04"), "text length"},
      {good.substr(0, good.size() - 1), "cut text"},
  };
  // Every broken input must raise EProtocolError and leave dst inactive, never half loaded.
  for (const auto& [bytes, what] : cases) {
    TMemTable dst;
    EXPECT_THROW(LoadDataSet(dst, bytes), EProtocolError) << what;
    EXPECT_FALSE(dst.Active()) << what;
  }
  TMemTable dst;
  // The third argument is a size limit: one byte below the input's size refuses it, and exactly
  // its size accepts it.
  EXPECT_THROW(LoadDataSet(dst, good, good.size() - 1), EProtocolError);
  LoadDataSet(dst, good, good.size());
  EXPECT_EQ(dst.Fields(0).AsString(), "abc");
}

// Null markers cost one byte per eight cells while every loaded cell costs about nine bytes:
// an input of mostly null rows may not make the reader allocate far beyond its size limit.
TEST(DataSetFormat, CellCountIsBoundByTheSizeLimit) {
  TMemTable t;
  for (const char* name : {"A", "B", "C", "D", "E", "F", "G", "H"}) t.FieldDefs().Add(name, TFieldType::ftInteger);
  t.Open();
  // 4096 appended rows of 8 unset integers give 32768 null cells, whose markers fit in one byte
  // per row.
  for (int i = 0; i < 4096; ++i) {
    t.Append();
    t.Post();
  }
  std::string nulls;
  SaveDataSet(t, nulls);
  TMemTable dst;
  // A limit equal to the encoding's own small size is refused, because the 32768 cells would cost
  // far more than that once loaded.
  EXPECT_THROW(LoadDataSet(dst, nulls, nulls.size()), EProtocolError);
  EXPECT_FALSE(dst.Active());
  // 4 * 8 * 4096 = 131072, four bytes for each of the 32768 cells, lets the same input load.
  LoadDataSet(dst, nulls, 4 * 8 * 4096);  // a limit that rows without nulls could fill
  EXPECT_EQ(dst.RecordCount(), 4096);
}

} // namespace
} // namespace webdb
