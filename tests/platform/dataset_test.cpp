// Datasets: cursor, edit states, typed fields, nulls, and copying between datasets.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>

#include "webdb/platform/dataset_format.h"
#include "webdb/platform/exceptions.h"
#include "webdb/platform/memtable.h"
#include "webdb/platform/stream.h"

using namespace webdb;

namespace {

// Builds the fixture shared by several tests: Id, Name, Score and Active, then three rows with ids
// 1 to 3 (Ann, Bob, Cy). The table is left open.
void MakePeople(TMemTable& t) {
  t.FieldDefs().Add("Id", TFieldType::ftInteger);
  t.FieldDefs().Add("Name", TFieldType::ftWideString, 50);
  t.FieldDefs().Add("Score", TFieldType::ftFloat);
  t.FieldDefs().Add("Active", TFieldType::ftBoolean);
  t.Open();
  const struct {
    int id;
    const char* name;
    double score;
    bool active;
  } rows[] = {{1, "Ann", 1.5, true}, {2, "Bob", 2.25, false}, {3, "Cy", -3, true}};
  for (const auto& r : rows) {
    // Each row is written inside the insert state that Append opens. Post stores it, so field
    // writes between the two calls belong to that new row.
    t.Append();
    // The names are looked up as "id" and "NAME" while they are defined as "Id" and "Name", so
    // every caller of this fixture already depends on FieldByName ignoring letter case.
    t.FieldByName("id").SetAsInteger(r.id);
    t.FieldByName("NAME").SetAsString(r.name);
    t.FieldByName("Score").SetAsFloat(r.score);
    t.FieldByName("Active").SetAsBoolean(r.active);
    t.Post();
  }
}

} // namespace

TEST(DataSet, CursorWalksRowsAndStopsAtTheEnds) {
  TMemTable t;
  MakePeople(t);
  t.First();
  std::vector<std::string> names;
  while (!t.Eof()) {
    names.push_back(t.FieldByName("Name").AsString());
    t.Next();
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Ann", "Bob", "Cy"}));
  EXPECT_EQ(t.RecNo(), 3);  // Next past the last row keeps the cursor on it
  t.Prior();
  EXPECT_EQ(t.FieldByName("Id").AsInteger(), 2);
  // Last leaves the cursor on the final row and still reports Eof. First likewise reports Bof,
  // even though both ends are real rows here.
  t.Last();
  EXPECT_TRUE(t.Eof());
  t.First();
  EXPECT_TRUE(t.Bof());
  EXPECT_EQ(t.RecordCount(), 3);
}

// With no rows the cursor is at both ends at once and RecNo is 0, not 1.
TEST(DataSet, EmptyDatasetIsAtBothEnds) {
  TMemTable t;
  t.FieldDefs().Add("A", TFieldType::ftInteger);
  t.Open();
  EXPECT_TRUE(t.Eof());
  EXPECT_TRUE(t.Bof());
  EXPECT_TRUE(t.IsEmpty());
  EXPECT_EQ(t.RecNo(), 0);
  // A field of a dataset with no current row reads as null instead of raising.
  EXPECT_TRUE(t.Fields(0).IsNull());
  // There is no row to remove, so Delete raises instead of doing nothing.
  EXPECT_THROW(t.Delete(), EDatabaseError);
}

TEST(DataSet, FieldLookupIgnoresLetterCase) {
  TMemTable t;
  MakePeople(t);
  // FindField gives a null pointer for an unknown name, while FieldByName raises with the exact
  // message checked below.
  EXPECT_EQ(t.FindField("nAmE"), &t.Fields(1));
  EXPECT_EQ(t.FindField("Missing"), nullptr);
  try {
    (void)t.FieldByName("Missing");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Field 'Missing' not found");
  }
}

TEST(DataSet, NullsStayNullAndReadAsZeroOrEmpty) {
  TMemTable t;
  MakePeople(t);
  // Only Id is set, so the other three fields of the posted row stay null.
  t.Append();
  t.FieldByName("Id").SetAsInteger(4);
  t.Post();
  EXPECT_TRUE(t.FieldByName("Name").IsNull());
  EXPECT_TRUE(t.FieldByName("Name").Value().IsNull());
  // A null field reads as an empty string or as 0.0 through the typed getters, while Value() keeps
  // the null itself.
  EXPECT_EQ(t.FieldByName("Name").AsString(), "");
  EXPECT_EQ(t.FieldByName("Score").AsFloat(), 0.0);
  t.First();
  t.Edit();
  // Clear in the edit state puts the field back to null, and Post keeps it null.
  t.FieldByName("Name").Clear();
  t.Post();
  EXPECT_TRUE(t.FieldByName("Name").IsNull());
}

TEST(DataSet, InsertEditCancelDelete) {
  TMemTable t;
  MakePeople(t);
  // Rows are Ann(1), Bob(2), Cy(3). Inserting at RecNo 2 puts id 10 before Bob. After Post the
  // cursor stays at 2, so Next lands on Bob.
  t.SetRecNo(2);
  t.Insert();
  t.FieldByName("Id").SetAsInteger(10);
  t.Post();
  EXPECT_EQ(t.RecNo(), 2);
  t.Next();
  EXPECT_EQ(t.FieldByName("Id").AsInteger(), 2);

  t.Edit();
  t.FieldByName("Name").SetAsString("Bobby");
  // Cancel drops the pending edit, so Bob keeps his name.
  t.Cancel();
  EXPECT_EQ(t.FieldByName("Name").AsString(), "Bob");
  t.Edit();
  t.FieldByName("Name").SetAsString("Bobby");
  t.Next();  // moving posts the pending edit
  t.Prior();
  EXPECT_EQ(t.FieldByName("Name").AsString(), "Bobby");

  // The cursor is back on Bob, now row 3 of 4. Deleting him leaves Ann, 10 and Cy, and the cursor
  // moves on to the following row, Cy with id 3.
  t.Delete();
  EXPECT_EQ(t.RecordCount(), 3);
  EXPECT_EQ(t.FieldByName("Id").AsInteger(), 3);
}

TEST(DataSet, WritesConvertToTheFieldTypeOrRaiseNamingTheField) {
  TMemTable t;
  t.FieldDefs().Add("Small", TFieldType::ftSmallint);
  t.FieldDefs().Add("Flag", TFieldType::ftBoolean);
  t.FieldDefs().Add("Amount", TFieldType::ftCurrency);
  t.FieldDefs().Add("When", TFieldType::ftDateTime);
  t.FieldDefs().Add("Text", TFieldType::ftString);
  t.FieldDefs().Add("Ratio", TFieldType::ftSingle);
  t.Open();
  t.Append();
  // 1e300 is beyond the range of a single-precision float, so the write into the ftSingle field
  // raises instead of storing infinity.
  EXPECT_THROW(t.FieldByName("Ratio").SetAsFloat(1e300), EConvertError);  // beyond float
  t.FieldByName("Ratio").SetAsFloat(0.5);
  t.FieldByName("Flag").SetAsString("true");
  // The currency value is later compared with Variant::Currency(123456), which holds the four
  // decimals 12.3456 as 123456, a scale of 10000.
  t.FieldByName("Amount").SetAsString("12.3456");
  t.FieldByName("When").SetAsString("2026-12-12 10:30:00");
  t.FieldByName("Text").SetAsFloat(2.5);
  // 70000 is outside the smallint range of -32768 to 32767.
  EXPECT_THROW(t.FieldByName("Small").SetAsInteger(70000), EConvertError);
  // At a scale of 10000, INT64_MAX / 1000 would need about ten times INT64_MAX, so the write
  // overflows and raises.
  EXPECT_THROW(t.FieldByName("Amount").SetAsInteger(INT64_MAX / 1000), EConvertError);
  try {
    // "null" is not a boolean text. The conversion error carries the name of the field.
    t.FieldByName("Flag").SetAsString("null");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_NE(e.Message().find("field 'Flag'"), std::string::npos) << e.Message();
  }
  t.Post();
  EXPECT_TRUE(t.FieldByName("Flag").AsBoolean());
  EXPECT_EQ(t.FieldByName("Flag").AsLargeInt(), Variant(true).AsInt64());  // as in edit state
  t.Edit();
  EXPECT_EQ(t.FieldByName("Flag").AsLargeInt(), Variant(true).AsInt64());
  t.Cancel();
  EXPECT_EQ(t.FieldByName("Amount").Value(), Variant::Currency(123456));
  EXPECT_EQ(t.FieldByName("When").AsString(), "2026-12-12 10:30:00");
  // A float written into a string field is stored as its shortest text.
  EXPECT_EQ(t.FieldByName("Text").AsString(), "2.5");
  // Small's only write failed, so a failed conversion leaves the field untouched and still null.
  EXPECT_TRUE(t.FieldByName("Small").IsNull());
  // The 0.5 given as a double comes back as a single-precision Variant, the storage type of the
  // field.
  EXPECT_EQ(t.FieldByName("Ratio").Value(), Variant(0.5f));
}

TEST(DataSet, MisuseIsReportedNotUndefined) {
  TMemTable t;
  // Each misuse below raises EDatabaseError: opening with no definitions, definitions that differ
  // only in letter case, moving a closed dataset, and writing or posting in the browse state.
  EXPECT_THROW(t.Open(), EDatabaseError);  // no field definitions
  t.FieldDefs().Add("A", TFieldType::ftInteger);
  t.FieldDefs().Add("a", TFieldType::ftInteger);
  EXPECT_THROW(t.Open(), EDatabaseError);  // duplicate names
  // A refused Open leaves the dataset closed, so the definitions can be fixed and Open called
  // again.
  EXPECT_FALSE(t.Active());
  t.FieldDefs().Clear();
  t.FieldDefs().Add("A", TFieldType::ftInteger);
  EXPECT_THROW(t.Next(), EDatabaseError);  // closed
  t.Open();
  EXPECT_THROW(t.Fields(0).SetAsInteger(1), EDatabaseError);  // browse state
  EXPECT_THROW(t.Post(), EDatabaseError);
}

TEST(DataSet, TextEditsReuseArenaWithoutLosingRows) {
  TMemTable t;
  t.FieldDefs().Add("T", TFieldType::ftWideString);
  t.Open();
  for (int i = 0; i < 50; ++i) {
    t.Append();
    t.Fields(0).SetAsString("row" + std::to_string(i));
    t.Post();
  }
  // 50 rows are rewritten four times over with 100-character texts, each rewrite replacing a short
  // one.
  for (int round = 0; round < 200; ++round) {  // enough rewrites to compact the arena
    t.SetRecNo(1 + round % 50);
    t.Edit();
    t.Fields(0).SetAsString(std::string(100, 'a' + round % 26));
    t.Post();
  }
  t.SetRecNo(50);
  // Row 50 was last written in round 199, since 1 + 199 % 50 = 50, with letter 'a' + 199 % 26,
  // which is 'r'.
  EXPECT_EQ(t.Fields(0).AsString(), std::string(100, 'a' + 199 % 26));
  t.SetRecNo(1);
  // Row 1 was last written in round 150, since 1 + 150 % 50 = 1, with letter 'a' + 150 % 26, which
  // is 'u'.
  EXPECT_EQ(t.Fields(0).AsString(), std::string(100, 'a' + 150 % 26));
}

TEST(MemTable, CopyDataSetCopiesStructureAndRows) {
  TMemTable src;
  MakePeople(src);
  src.Last();
  TMemTable copy;
  // CopyDataSet builds the definitions from the source and copies its rows. The copy's cursor
  // starts on the first row, even though the source sits on its last.
  copy.CopyDataSet(src);
  ASSERT_EQ(copy.FieldCount(), 4);
  EXPECT_EQ(copy.Fields(2).DataType(), TFieldType::ftFloat);
  EXPECT_EQ(copy.RecordCount(), 3);
  EXPECT_EQ(copy.RecNo(), 1);
  EXPECT_EQ(copy.FieldByName("Name").AsString(), "Ann");
  EXPECT_DOUBLE_EQ(copy.FieldByName("Score").AsFloat(), 1.5);
  // EmptyDataSet removes the rows but keeps the dataset open with its fields.
  copy.EmptyDataSet();
  EXPECT_TRUE(copy.IsEmpty());
  EXPECT_TRUE(copy.Active());
}

// A table copied onto itself stays as it is; appending its rows to itself is refused
// (the copy would chase its own new rows).
TEST(MemTable, CopyingATableOntoItselfKeepsItsRows) {
  TMemTable t;
  MakePeople(t);
  t.Last();
  // The source is on its last row before the copy and on the first after it, with the same three
  // rows.
  t.CopyDataSet(t);
  ASSERT_EQ(t.RecordCount(), 3);
  EXPECT_EQ(t.RecNo(), 1);
  EXPECT_EQ(t.FieldByName("Name").AsString(), "Ann");
  EXPECT_THROW(CopyRows(t, t), EDatabaseError);
  EXPECT_EQ(t.RecordCount(), 3);
  t.Close();
  // CopyStructure onto itself on a closed table keeps all four definitions.
  CopyStructure(t, t);
  EXPECT_EQ(t.FieldDefs().Count(), 4);
}

TEST(Stream, ReadBufferRefusesToReadPastTheEnd) {
  TMemoryStream s("abc");
  char buf[4] = {};
  // The request is one byte longer than the stream, so it raises without moving the position.
  EXPECT_THROW(s.ReadBuffer(buf, 4), EArgumentOutOfRange);
  EXPECT_EQ(s.Position(), 0);
  s.ReadBuffer(buf, 3);
  EXPECT_STREQ(buf, "abc");
  s.SetPosition(1);
  // Writing at position 1 overwrites "bc" and extends the stream by one byte, giving "aXYZ" with
  // the position left at 4.
  s.WriteString("XYZ");
  EXPECT_EQ(s.Bytes(), "aXYZ");
  s.LoadFromStream(s);  // onto itself: nothing to copy
  EXPECT_EQ(s.Bytes(), "aXYZ");
  EXPECT_EQ(s.Position(), 4);
}

TEST(MemTable, CopyRowsConvertsWhenTypesDiffer) {
  TMemTable src;
  MakePeople(src);
  src.Append();
  // Appending and posting with no field set stores a row whose every field is null.
  src.Post();  // a row of nulls
  TMemTable dest;
  // The destination has only Id, as text, and Name. The source's Score and Active have no field to
  // go to.
  dest.FieldDefs().Add("Id", TFieldType::ftString);
  dest.FieldDefs().Add("Name", TFieldType::ftWideString);
  dest.Open();
  CopyRows(src, dest);
  ASSERT_EQ(dest.RecordCount(), 4);
  dest.First();
  // The integer 1 arrives as the text "1".
  EXPECT_EQ(dest.Fields(0).AsString(), "1");
  dest.Last();
  // The null row stays null after conversion and does not become "0" or "".
  EXPECT_TRUE(dest.Fields(0).IsNull());
  EXPECT_TRUE(dest.Fields(1).IsNull());
  // CopyRows leaves the source on its first row, although it was on the appended fourth row
  // before.
  EXPECT_EQ(src.RecNo(), 1);
}

// ---- wide datasets: the field limit and the name index ----

namespace {

// The cast to unsigned char keeps std::toupper defined for bytes above 0x7F. The result is used to
// check that case-insensitive lookup still works across the whole field range.
std::string Upper(std::string s) {
  for (char& c : s)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// A table at the field limit opens and finds every field by name; one definition more is
// refused when it is added, before any table is built from it.
TEST(WideDataSet, FieldLimitIsCheckedWhenDefinitionsAreAdded) {
  TMemTable t;
  for (int i = 0; i < kMaxFieldCount; ++i)
    t.FieldDefs().Add("col_" + std::to_string(i), TFieldType::ftString);
  try {
    // The definition past the limit is refused when it is added, and the message gives the limit
    // as 32767.
    t.FieldDefs().Add("one_more", TFieldType::ftString);
    FAIL() << "a definition past the limit was added";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(),
              "A dataset holds at most 32767 fields; field 'one_more' would be one more");
  }
  EXPECT_EQ(t.FieldDefs().Count(), kMaxFieldCount);
  t.Open();
  ASSERT_EQ(t.FieldCount(), kMaxFieldCount);
  // The samples cover the first two fields, one in the middle and the last one, each looked up in
  // upper case through the dataset and through the definitions.
  for (const int i : {0, 1, 12345, kMaxFieldCount - 1}) {
    const std::string name = "col_" + std::to_string(i);
    ASSERT_NE(t.FindField(Upper(name)), nullptr) << name;
    EXPECT_EQ(t.FindField(Upper(name))->Index(), i);
    EXPECT_EQ(t.FieldDefs().IndexOf(Upper(name)), i);
  }
  // Field indices run from 0 to 32766, so no field is named col_32767.
  EXPECT_EQ(t.FindField("col_32767"), nullptr);
  t.Append();
  // Writing the last field by its upper-case name lands at index kMaxFieldCount - 1.
  t.FieldByName("COL_32766").SetAsString("last");
  t.Post();
  EXPECT_EQ(t.Fields(kMaxFieldCount - 1).AsString(), "last");
}

// The index follows every change of the definitions and is rebuilt with the fields on each
// open; a closed dataset finds nothing.
TEST(WideDataSet, NameIndexFollowsEveryChange) {
  TFieldDefs defs;
  defs.Add("A", TFieldType::ftInteger);
  defs.Add("B", TFieldType::ftInteger);
  defs.Add("C", TFieldType::ftInteger);
  EXPECT_EQ(defs.IndexOf("b"), 1);
  // After the rename the old name is gone from the index, and the new one is found at the same
  // position.
  defs.Rename(1, "Bee");
  EXPECT_EQ(defs.IndexOf("b"), -1);
  EXPECT_EQ(defs.IndexOf("BEE"), 1);
  EXPECT_EQ(defs.Find("bee"), &defs[1]);
  // Deleting index 0 shifts Bee to 0 and C to 1, and the index follows.
  defs.Delete(0);
  EXPECT_EQ(defs.IndexOf("a"), -1);
  EXPECT_EQ(defs.IndexOf("bee"), 0);
  EXPECT_EQ(defs.IndexOf("c"), 1);
  defs.Add("c", TFieldType::ftString);  // a second "c": lookups find the first
  EXPECT_EQ(defs.IndexOf("C"), 1);
  // The definitions are now Bee, C and c. Removing C moves the later "c" (ftString) to index 1,
  // where it is found.
  defs.Delete(1);
  EXPECT_EQ(defs.IndexOf("C"), 1);
  EXPECT_EQ(defs[1].DataType, TFieldType::ftString);
  defs.Clear();
  EXPECT_EQ(defs.IndexOf("c"), -1);

  TMemTable t;
  t.FieldDefs().Add("X", TFieldType::ftInteger);
  t.FieldDefs().Add("x", TFieldType::ftInteger);
  // X and x clash because names are compared without letter case.
  EXPECT_THROW(t.Open(), EDatabaseError);  // same name in another letter case
  // The Open failed, so the dataset has no fields to find.
  EXPECT_EQ(t.FindField("x"), nullptr);
  t.FieldDefs().Rename(1, "Y");
  t.Open();
  EXPECT_EQ(t.FindField("y"), &t.Fields(1));
  t.Close();
  // Close drops the fields, so lookups find nothing until the next Open.
  EXPECT_EQ(t.FindField("y"), nullptr);
  t.FieldDefs().Clear();
  t.FieldDefs().Add("Z", TFieldType::ftInteger);
  t.Open();
  // Reopening after Clear rebuilds the fields from the new definitions only.
  EXPECT_EQ(t.FindField("x"), nullptr);
  EXPECT_EQ(t.FindField("z"), &t.Fields(0));
}

// A dataset byte stream that declares more fields than a dataset holds is refused at its
// field count, with the limit named, even when the bytes for every definition are there.
TEST(WideDataSet, BinaryFormatRefusesMoreFieldsThanTheLimit) {
  // Builds a stream of the given number of fields: the magic text, the format version, a zero
  // 16-bit word, a 32-bit field count, and for each field a length-prefixed name, an integer type
  // byte and a zero 32-bit value, then a row count of 0.
  auto bytes_for = [](uint32_t nfields) {
    std::string b(kDataSetMagic);
    auto put = [&b](auto v) {
      char raw[sizeof v];
      std::memcpy(raw, &v, sizeof v);  // little-endian host, as the format
      b.append(raw, sizeof v);
    };
    put(uint16_t{kDataSetFormatVersion});
    put(uint16_t{0});
    put(nfields);
    for (uint32_t i = 0; i < nfields; ++i) {
      const std::string name = "f" + std::to_string(i);
      put(static_cast<uint32_t>(name.size()));
      b += name;
      put(static_cast<uint8_t>(TFieldType::ftInteger));
      put(int32_t{0});
    }
    put(uint32_t{0});  // no rows
    return b;
  };
  TMemTable t;
  // Exactly kMaxFieldCount fields load.
  LoadDataSet(t, bytes_for(kMaxFieldCount));
  EXPECT_EQ(t.FieldCount(), kMaxFieldCount);
  // The upper-case name finds the last field, f32766.
  EXPECT_EQ(t.FindField("F32766")->Index(), kMaxFieldCount - 1);
  try {
    // The stream still holds every definition. It is refused at the declared count, before any of
    // them is read.
    LoadDataSet(t, bytes_for(kMaxFieldCount + 1));
    FAIL() << "a dataset of 32768 fields was loaded";
  } catch (const EProtocolError& e) {
    EXPECT_EQ(e.Message(), "Dataset format: field count 32768 exceeds the limit of 32767 fields");
  }
  // The dataset was open after the first load. The failed load leaves it closed.
  EXPECT_FALSE(t.Active());
}
