// TCommand items: growth, typed accessors, dataset items, REST parameters.
#include <gtest/gtest.h>

#include "webdb/command/command.h"
#include "webdb/db/rest_types.h"
#include "webdb/platform/exceptions.h"
#include "webdb/platform/memtable.h"

namespace webdb {
namespace {

// A fresh command starts with a sleep time of 100 and no items. Each getter given an index past
// the end grows the item list to that index plus one, filling it with empty items. So
// GetItemBool(2) leaves a count of 3, and GetItemLen(7) leaves a count of 8.
TEST(Command, NewCommandReadsEmptyItemsAndGrowsToTheIndex) {
  TCommand cmd;
  EXPECT_EQ(cmd.SleepTime(), 100);
  EXPECT_TRUE(cmd.Func().empty());
  EXPECT_TRUE(cmd.RequestId().empty());
  EXPECT_EQ(cmd.ItemCount(), 0);
  EXPECT_FALSE(cmd.GetItemBool(2));
  EXPECT_EQ(cmd.ItemCount(), 3);
  EXPECT_EQ(cmd.GetItemStr(3), "");
  EXPECT_TRUE(cmd.GetItemStrArray(4).empty());
  EXPECT_TRUE(cmd.GetItemVarArray(5).empty());
  EXPECT_EQ(cmd.GetItemDataSet(6), nullptr);
  EXPECT_EQ(cmd.GetItemLen(7), 0);
  EXPECT_EQ(cmd.ItemCount(), 8);
}

// A setter grows the list the same way: index 5 leaves items 0 to 4 empty and gives a count of 6.
TEST(Command, SettingItemFiveCreatesEmptyItemsBeforeIt) {
  TCommand cmd;
  cmd.SetItemStr(5, "x");
  EXPECT_EQ(cmd.ItemCount(), 6);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(cmd.GetItemLen(i), 0);
  EXPECT_EQ(cmd.GetItemLen(5), 1);
  // Index 2 needs only 3 items, so the count of 6 stays.
  cmd.SetLengthForIndex(2);  // never shrinks
  EXPECT_EQ(cmd.ItemCount(), 6);
}

TEST(Command, NegativeIndexIsRefused) {
  TCommand cmd;
  EXPECT_THROW(cmd.SetItemBool(-1, true), EArgumentOutOfRange);
  EXPECT_THROW((void)cmd.GetItemStr(-1), EArgumentOutOfRange);
  EXPECT_THROW((void)cmd.GetItemDataSet(-3), EArgumentOutOfRange);
}

TEST(Command, TypedItemsRoundTrip) {
  TCommand cmd;
  cmd.SetItemBool(0, true);
  EXPECT_EQ(cmd.GetItem(0), std::string("\x01", 1));
  EXPECT_TRUE(cmd.GetItemBool(0));
  cmd.SetItemBool(0, false);
  EXPECT_EQ(cmd.GetItem(0), std::string("\x00", 1));
  // Only the first byte decides the bool, and here it is zero, so the trailing 0x07 is ignored.
  cmd.SetItem(0, std::string("\x00\x07", 2));  // only the first byte counts
  EXPECT_FALSE(cmd.GetItemBool(0));

  cmd.SetItemStr(1, "grüße \xF0\x9F\x98\x80");  // UTF-8 kept byte for byte
  EXPECT_EQ(cmd.GetItemStr(1), "grüße \xF0\x9F\x98\x80");
  // The length is 12 bytes: g, r, e and the space take one byte each, ü and ß take two each, and
  // the emoji takes four.
  EXPECT_EQ(cmd.GetItemLen(1), 12);

  cmd.SetItemStrArray(2, {"a", "", "ccc"});
  EXPECT_EQ(cmd.GetItemStrArray(2), (TStrArray{"a", "", "ccc"}));
  cmd.SetItemStrArray(2, {});
  EXPECT_EQ(cmd.GetItemLen(2), 0);

  const TValues values{Variant(1), Variant::Null(), Variant("t"), Variant::Currency(5), Variant(2.5)};
  cmd.SetItemVarArray(3, values);
  EXPECT_EQ(cmd.GetItemVarArray(3), values);
  cmd.SetItemVarArray(3, {});
  EXPECT_EQ(cmd.GetItemLen(3), 0);
  // A 3-byte item that was not written by SetItemVarArray reads back as an empty array, not an
  // error.
  cmd.SetItem(3, "abc");  // 3 bytes: an empty array
  EXPECT_TRUE(cmd.GetItemVarArray(3).empty());

  cmd.SetItemVariant(4, Variant(static_cast<short>(9)));
  EXPECT_EQ(cmd.GetItemVariant(4), Variant(static_cast<short>(9)));
}

// Rows get Id 0 to rows-1, and Name is set only on odd rows. With 3 rows that gives NULL, "n1",
// NULL, which the checks below step through.
void MakeTable(TMemTable& t, int rows) {
  t.FieldDefs().Add("Id", TFieldType::ftInteger);
  t.FieldDefs().Add("Name", TFieldType::ftString, 20);
  t.Open();
  for (int i = 0; i < rows; ++i) {
    t.Append();
    t.Fields(0).SetAsInteger(i);
    if (i % 2) t.Fields(1).SetAsString("n" + std::to_string(i));
    t.Post();
  }
}

TEST(Command, DatasetItemRoundTripsAndTheCachedTableIsReloaded) {
  TCommand cmd;
  TMemTable src;
  MakeTable(src, 3);
  cmd.SetItemDataSet(2, &src);
  TMemTable* got = cmd.GetItemDataSet(2);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->RecordCount(), 3);
  EXPECT_EQ(got->FieldCount(), 2);
  EXPECT_EQ(got->Fields(1).FieldName(), "Name");
  EXPECT_EQ(got->Fields(1).Size(), 20);
  got->Next();
  EXPECT_EQ(got->Fields(1).AsString(), "n1");
  got->Next();
  EXPECT_TRUE(got->Fields(1).IsNull());

  // Setting twice keeps the second dataset; reading twice gives the same table object.
  TMemTable second;
  MakeTable(second, 5);
  cmd.SetItemDataSet(2, &second);
  TMemTable* again = cmd.GetItemDataSet(2);
  // Reading the same item again returns the same cached table object, refilled from the second
  // dataset's bytes.
  EXPECT_EQ(again, got);
  EXPECT_EQ(again->RecordCount(), 5);
  // After a reload the cursor is back on the first record.
  EXPECT_EQ(again->RecNo(), 1);

  // The rows read reflect the item's current bytes, even after the caller changed the table.
  again->EmptyDataSet();
  // The item's bytes still hold 5 rows, and the read reloads the cached table from them.
  EXPECT_EQ(cmd.GetItemDataSet(2)->RecordCount(), 5);

  cmd.SetItemDataSet(2, nullptr);
  EXPECT_EQ(cmd.GetItemLen(2), 0);
  EXPECT_EQ(cmd.GetItemDataSet(2), nullptr);
}

TEST(Command, DatasetThatCannotBeSavedLeavesTheItem) {
  TCommand cmd;
  cmd.SetItemStr(0, "before");
  TMemTable no_fields;  // cannot open: no field definitions
  // The table cannot be saved, so the earlier string item stays untouched.
  cmd.SetItemDataSet(0, &no_fields);
  EXPECT_EQ(cmd.GetItemStr(0), "before");
}

TEST(Command, MalformedDatasetItemRaises) {
  TCommand cmd;
  // These bytes are not a complete dataset item.
  cmd.SetItemStr(0, "WDBD\x01");
  EXPECT_THROW((void)cmd.GetItemDataSet(0), EProtocolError);
}

TEST(RESTParameter, BytesRoundTripAndGoldenLayout) {
  TRESTParameter p{"ab", "", TRESTRequestParameterKind::pkHTTPHEADER,
                   OptionBit(TRESTRequestParameterOption::poDoNotEncode) |
                       OptionBit(TRESTRequestParameterOption::poAutoCreated)};
  const std::string b = p.GetAsBytes();
  // Each string is a 4-byte little-endian length followed by its bytes. Kind then follows as 4
  // bytes (3 here) and Options as 4 bytes (5 here). That gives 2+4 for Name, 4 for the empty
  // Value, and 4+4, for 18 bytes in all.
  EXPECT_EQ(b, std::string("\x02\0\0\0ab\0\0\0\0\x03\0\0\0\x05\0\0\0", 18));
  TRESTParameter q;
  q.SetAsBytes(b);
  EXPECT_EQ(q.Name, "ab");
  EXPECT_EQ(q.Value, "");
  EXPECT_EQ(q.Kind, TRESTRequestParameterKind::pkHTTPHEADER);
  EXPECT_EQ(q.Options, 5);
}

TEST(RESTParameter, MissingTrailingFieldsDecodeAsEmptyOrZero) {
  TRESTParameter p{"n", "v", TRESTRequestParameterKind::pkFILE, 3};
  const std::string b = p.GetAsBytes();
  TRESTParameter cut;
  // Name and Value take 5 bytes each, so the cut drops Kind and Options, which fall back to
  // pkCOOKIE and 0.
  cut.SetAsBytes(std::string_view(b).substr(0, 10));  // cut after Value
  EXPECT_EQ(cut.Name, "n");
  EXPECT_EQ(cut.Value, "v");
  EXPECT_EQ(cut.Kind, TRESTRequestParameterKind::pkCOOKIE);
  EXPECT_EQ(cut.Options, 0);
  TRESTParameter empty{"x", "y", TRESTRequestParameterKind::pkFILE, 1};
  // Empty input overwrites every field with its empty value.
  empty.SetAsBytes("");
  EXPECT_EQ(empty.Name, "");
  EXPECT_EQ(empty.Value, "");
  EXPECT_EQ(empty.Kind, TRESTRequestParameterKind::pkCOOKIE);
}

TEST(RESTParameter, LengthPastTheEndRaisesAndKeepsTheFields) {
  TRESTParameter p{"keep", "me", TRESTRequestParameterKind::pkGETorPOST, 0};
  // The first length claims 9 bytes but only 3 follow.
  EXPECT_THROW(p.SetAsBytes(std::string("\x09\0\0\0abc", 7)), EProtocolError);
  // Name decodes, but the Value length runs far past the end. Name still keeps "keep", so no field
  // changes unless the whole input decodes.
  EXPECT_THROW(p.SetAsBytes(std::string("\x01\0\0\0a\xFF\xFF\xFF\xFF", 9)), EProtocolError);
  EXPECT_EQ(p.Name, "keep");
}

} // namespace
} // namespace webdb
