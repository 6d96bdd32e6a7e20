// AddJsonToDataSet: definitions derived from JSON, records filled, unusable input refused.
#include <gtest/gtest.h>

#include <string>

#include "webdb/db/tdb.h"
#include "webdb/platform/exceptions.h"
#include "webdb/platform/memtable.h"

namespace webdb {
namespace {

std::string Defs(const TDataSet& ds) {
  std::string out;
  for (const auto& d : ds.FieldDefs().Items()) out += d.Name + ":" + FieldTypeName(d.DataType) + " ";
  return out;
}

bool Add(TDataSet& ds, std::string_view json) { return TDB::AddJsonToDataSet(ds, json, {}); }

TEST(JsonDatasetTest, SingleObjectDerivesTypedDefinitionsAndAddsOneRecord) {
  for (const char* text : {R"({"Id": 7, "Name": "Ann", "Active": true})",
                           " \r\n\t{\"Id\": 7, \"Name\": \"Ann\", \"Active\": true}\n  "}) {
    SCOPED_TRACE(text);
    TMemTable t;
    ASSERT_TRUE(Add(t, text));
    EXPECT_EQ(Defs(t), "id:ftFloat name:ftWideString active:ftBoolean ");
    EXPECT_TRUE(t.Active());
    ASSERT_EQ(t.RecordCount(), 1);
    t.First();
    EXPECT_EQ(t.FieldByName("id").AsFloat(), 7.0);
    EXPECT_EQ(t.FieldByName("NAME").AsString(), "Ann");
    EXPECT_TRUE(t.FieldByName("active").AsBoolean());
  }
}

TEST(JsonDatasetTest, LaterMembersAddDefinitionsAndEarlierRecordsStayEmpty) {
  TMemTable t;
  ASSERT_TRUE(Add(t, R"([{"a": "x"}, {"a": "y", "b": 2.5}])"));
  EXPECT_EQ(Defs(t), "a:ftWideString b:ftFloat ");
  t.First();
  EXPECT_TRUE(t.FieldByName("b").IsNull());
  t.Next();
  EXPECT_EQ(t.FieldByName("a").AsString(), "y");
  EXPECT_EQ(t.FieldByName("b").AsFloat(), 2.5);
}

TEST(JsonDatasetTest, NullObjectAndArrayMembersBecomeTextAndLaterNumbersConflict) {
  {
    TMemTable t;
    EXPECT_THROW(Add(t, R"([{"a": null}, {"a": 5}])"), TDB::EDataTypeCoersion);
    EXPECT_EQ(Defs(t), "a:ftWideString ");  // definitions made so far stay
    EXPECT_FALSE(t.Active());
  }
  {
    TMemTable t;
    ASSERT_TRUE(Add(t, R"([{"a": null, "o": {"x": 1}, "l": [1]}, {"a": "x"}])"));
    EXPECT_EQ(Defs(t), "a:ftWideString o:ftWideString l:ftWideString ");
    t.First();
    EXPECT_EQ(t.FieldByName("a").AsString(), "null");
    EXPECT_FALSE(t.FieldByName("o").IsNull());
    EXPECT_EQ(t.FieldByName("o").AsString(), "");
    EXPECT_EQ(t.FieldByName("l").AsString(), "");
  }
  {
    TMemTable t;
    try {
      Add(t, R"([{"n": 1, "b": true}, {"n": true, "late": null}])");
      FAIL() << "no EDataTypeCoersion";
    } catch (const TDB::EDataTypeCoersion& e) {
      EXPECT_STREQ(e.what(), "");
    }
    EXPECT_EQ(Defs(t), "n:ftFloat b:ftBoolean ");  // the conflict ends the object before "late"
  }
}

TEST(JsonDatasetTest, NamesDifferingInCaseOrQuotesShareADefinition) {
  TMemTable t;
  ASSERT_TRUE(Add(t, R"([{"Name": "a"}, {"NAME": "b"}])"));
  EXPECT_EQ(Defs(t), "name:ftWideString ");
  EXPECT_EQ(t.RecordCount(), 2);

  // The definition drops the quote, the field lookup by the member name then finds nothing.
  TMemTable q;
  EXPECT_THROW(Add(q, R"({"na\"me": "c"})"), EDatabaseError);
  EXPECT_EQ(Defs(q), "name:ftWideString ");
  EXPECT_EQ(q.RecordCount(), 0);
}

TEST(JsonDatasetTest, ValuesReachFieldsAsTheirTexts) {
  TMemTable t;
  t.FieldDefs().Add("s", TFieldType::ftWideString);
  t.FieldDefs().Add("f", TFieldType::ftFloat);
  t.FieldDefs().Add("i", TFieldType::ftInteger);
  t.FieldDefs().Add("b", TFieldType::ftBoolean);
  t.Open();
  ASSERT_TRUE(Add(t, R"([{"s": 12, "f": 1.25, "i": 42, "b": false},
                         {"s": -3.5e2, "f": "2.5", "i": "7", "b": "true"},
                         {"s": true, "f": 18446744073709551615, "i": -9},
                         {"s": "tab\tquote\" \u00e9"}])"));
  t.First();
  EXPECT_EQ(t.FieldByName("s").AsString(), "12");
  EXPECT_EQ(t.FieldByName("f").AsFloat(), 1.25);
  EXPECT_EQ(t.FieldByName("i").AsInteger(), 42);
  EXPECT_FALSE(t.FieldByName("b").AsBoolean());
  t.Next();
  EXPECT_EQ(t.FieldByName("s").AsString(), "-350");
  EXPECT_EQ(t.FieldByName("f").AsFloat(), 2.5);
  EXPECT_EQ(t.FieldByName("i").AsInteger(), 7);
  EXPECT_TRUE(t.FieldByName("b").AsBoolean());
  t.Next();
  EXPECT_EQ(t.FieldByName("s").AsString(), "true");
  EXPECT_EQ(t.FieldByName("f").AsFloat(), 18446744073709551615.0);
  EXPECT_EQ(t.FieldByName("i").AsInteger(), -9);
  t.Next();
  EXPECT_EQ(t.FieldByName("s").AsString(), "tab\tquote\" \xC3\xA9");
}

TEST(JsonDatasetTest, OpenDatasetTakesRecordsWithoutNewDefinitions) {
  TMemTable t;
  t.FieldDefs().Add("Id", TFieldType::ftInteger);
  t.FieldDefs().Add("Name", TFieldType::ftWideString);
  t.Open();
  ASSERT_TRUE(Add(t, R"([{"id": 1, "name": "Ann"}])"));
  EXPECT_EQ(t.FieldDefs().Count(), 2);
  EXPECT_EQ(t.RecordCount(), 1);

  // A member without a field fails in the field lookup; posted records stay, the failed one does not.
  EXPECT_THROW(Add(t, R"([{"id": 2}, {"id": 3, "extra": 1}])"), EDatabaseError);
  EXPECT_EQ(t.RecordCount(), 2);
  EXPECT_EQ(t.State(), TDataSetState::dsBrowse);
  // Texts the field cannot convert fail in the field.
  EXPECT_THROW(Add(t, R"({"id": null})"), EConvertError);
  EXPECT_THROW(Add(t, R"({"id": "abc"})"), EConvertError);
  EXPECT_EQ(t.RecordCount(), 2);
}

TEST(JsonDatasetTest, UnusableInputGivesFalseAndLeavesTheDatasetAlone) {
  const char* unusable[] = {"", "   \r\n", "[]", "{", "nonsense", "[1,]", "[{}]", "{}", "[{\"a\":1}, 2]",
                            "\xff\xfe", R"([{"a":1}] [{"a":2}])"};
  for (const char* text : unusable) {
    SCOPED_TRACE(text);
    TMemTable t;
    EXPECT_FALSE(Add(t, text));
    EXPECT_FALSE(t.Active());
  }
  TMemTable closed;
  EXPECT_FALSE(Add(closed, "42"));
  EXPECT_FALSE(closed.Active());
  EXPECT_EQ(closed.FieldDefs().Count(), 0);

  // An open dataset skips elements that are no objects.
  TMemTable open;
  open.FieldDefs().Add("a", TFieldType::ftWideString);
  open.Open();
  EXPECT_TRUE(Add(open, "42"));
  EXPECT_TRUE(Add(open, R"([1, {"a": "x"}, "y"])"));
  EXPECT_EQ(open.RecordCount(), 1);
  EXPECT_FALSE(Add(open, "[]"));
}

TEST(JsonDatasetTest, WrappingFollowsTheBracketsAtTheEnds) {
  // Objects separated by commas without brackets form one array.
  TMemTable t;
  ASSERT_TRUE(Add(t, R"({"a": 1}, {"a": 2})"));
  EXPECT_EQ(t.RecordCount(), 2);
  // An array whose closing bracket is missing is closed by the wrapping.
  TMemTable u;
  ASSERT_TRUE(Add(u, R"([{"a": 1})"));
  EXPECT_EQ(u.RecordCount(), 1);
}

TEST(JsonDatasetTest, RecordsKeepTheOrderOfTheArray) {
  TMemTable t;
  ASSERT_TRUE(Add(t, R"([{"n": 1}, {"n": 2}, {"n": 3}])"));
  std::string order;
  for (t.First(); !t.Eof(); t.Next()) order += t.Fields(0).AsString();
  EXPECT_EQ(order, "123");
}

// A table class of its own takes every record through the field setters; a plain in-memory
// table writes most records straight into its store. Both must end with the same rows.
class SetterTable : public TMemTable {};

std::string Dump(TDataSet& ds) {
  std::string out;
  for (ds.First(); !ds.Eof(); ds.Next()) {
    for (int i = 0; i < ds.FieldCount(); ++i)
      out += ds.Fields(i).IsNull() ? "<null>|" : ds.Fields(i).AsString() + "|";
    out += "\n";
  }
  return out;
}

TEST(JsonDatasetTest, DirectStoreAndFieldSettersGiveTheSameRows) {
  const char* json = R"([{"s": "a", "f": 1, "b": true, "w": 1.5},
                         {"s": 12, "f": -2.5e3, "b": false, "w": 18446744073709551615},
                         {"s": null, "f": "3.25", "w": "7"},
                         {"s": {"x": 1}, "b": true, "w": [1]},
                         {"s": true, "f": 9007199254740993, "w": null},
                         {"s": -0.0, "w": false}])";
  auto fill = [&](TMemTable& t) {
    t.FieldDefs().Add("s", TFieldType::ftWideString);
    t.FieldDefs().Add("f", TFieldType::ftFloat);
    t.FieldDefs().Add("b", TFieldType::ftBoolean);
    t.FieldDefs().Add("w", TFieldType::ftString);
    t.Open();
    ASSERT_TRUE(Add(t, json));
    EXPECT_EQ(t.RecNo(), t.RecordCount());  // the cursor stands on the last record added
  };
  TMemTable direct;
  SetterTable setters;
  fill(direct);
  fill(setters);
  EXPECT_EQ(Dump(direct), Dump(setters));
  EXPECT_EQ(direct.RecordCount(), 6);

  // A value the field refuses fails the same way on both, after the same records.
  EXPECT_THROW(Add(direct, R"([{"b": false}, {"b": "maybe"}])"), EConvertError);
  EXPECT_THROW(Add(setters, R"([{"b": false}, {"b": "maybe"}])"), EConvertError);
  EXPECT_EQ(Dump(direct), Dump(setters));
  EXPECT_EQ(direct.State(), TDataSetState::dsBrowse);
}

} // namespace
} // namespace webdb
