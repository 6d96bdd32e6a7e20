// AddJsonToDataSet: definitions derived from JSON, records filled, unusable input refused.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/dataset_text.h"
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
    } catch (const Exception& e) {  // the library's base catches it
      EXPECT_STREQ(e.what(), "");
      ASSERT_NE(dynamic_cast<const TDB::EDataTypeCoersion*>(&e), nullptr);
      EXPECT_EQ(dynamic_cast<const TDB::EDataTypeCoersion&>(e).Member(), "n");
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

  // A member without a field fails in the field lookup; posted records stay, the failed one does
  // not.
  EXPECT_THROW(Add(t, R"([{"id": 2}, {"id": 3, "extra": 1}])"), EDatabaseError);
  EXPECT_EQ(t.RecordCount(), 2);
  EXPECT_EQ(t.State(), TDataSetState::dsBrowse);
  // Texts the field cannot convert fail in the field.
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

// Every value of a record as text, "<null>" for a null field.
std::string Row(TDataSet& ds) {
  std::string out;
  for (int i = 0; i < ds.FieldCount(); ++i)
    out += ds.Fields(i).IsNull() ? "<null>|" : ds.Fields(i).AsString() + "|";
  return out;
}

TEST(JsonDatasetTest, NullClearsNumberAndBooleanFieldsAndIsTextInTextFields) {
  const char* json =
      R"([{"s": null, "f": null, "i": null, "b": null}, {"s": "x", "f": 2, "i": 3, "b": true}])";
  auto fill = [&](TMemTable& t) {
    t.FieldDefs().Add("s", TFieldType::ftWideString);
    t.FieldDefs().Add("f", TFieldType::ftFloat);
    t.FieldDefs().Add("i", TFieldType::ftInteger);
    t.FieldDefs().Add("b", TFieldType::ftBoolean);
    t.Open();
    ASSERT_TRUE(Add(t, json));
    t.First();
    EXPECT_EQ(Row(t), "null|<null>|<null>|<null>|");
    t.Next();
    EXPECT_EQ(Row(t), "x|2|3|True|");
  };
  TMemTable direct;
  fill(direct);
  SetterTable setters;
  fill(setters);

  // Derived definitions: a number or Boolean member that is null later is a null field.
  TMemTable t;
  ASSERT_TRUE(Add(t, R"([{"n": 1.5, "b": false}, {"n": null, "b": null}])"));
  EXPECT_EQ(Defs(t), "n:ftFloat b:ftBoolean ");
  t.Last();
  EXPECT_EQ(Row(t), "<null>|<null>|");
}

// Valid JSON the parser cannot hold as it stands: numbers keep their text in text fields
// and become the nearest double in floating-point fields; lone surrogates become U+FFFD.
TEST(JsonDatasetTest, ValidJsonBeyondTheParsersRangeIsKept) {
  struct Case {
    const char* json;
    std::string row;  // s | f
  };
  const Case cases[] = {
      {R"({"s": 123456789012345678901234567890, "f": 123456789012345678901234567890})",
       "123456789012345678901234567890|1.2345678901234568e+29|"},
      {R"({"s": -18446744073709551616, "f": -18446744073709551616})",
       "-18446744073709551616|-18446744073709551616|"},
      {R"({"s": 1e400, "f": 2})", "1e400|2|"},
      {R"({"s": -1.5E+999})", "-1.5E+999|<null>|"},
      {R"({"s": "a\ud800b", "f": 1e-400})",
       "a\xEF\xBF\xBD"
       "b|0|"},
      {R"({"s": "\udc00\ud83d\ude00\ud83d"})", "\xEF\xBF\xBD\xF0\x9F\x98\x80\xEF\xBF\xBD|<null>|"},
      // A string that starts with a NUL stays that string next to a refused number.
      {R"({"s": "\u0000N5", "f": 99999999999999999999999})", std::string("\0N5|1e+23|", 10)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    for (const bool setters : {false, true}) {
      std::unique_ptr<TMemTable> t =
          setters ? std::make_unique<SetterTable>() : std::make_unique<TMemTable>();
      t->FieldDefs().Add("s", TFieldType::ftWideString);
      t->FieldDefs().Add("f", TFieldType::ftFloat);
      t->Open();
      ASSERT_TRUE(Add(*t, c.json));
      t->First();
      EXPECT_EQ(Row(*t), c.row);
    }
  }
}

TEST(JsonDatasetTest, BigNumbersDecideFloatAndOneBeyondTheDoubleRangeFailsNamingTheMember) {
  TMemTable t;
  ASSERT_TRUE(Add(t, R"([{"Big": 123456789012345678901234567890, "k\udfff": "x"}, {"big": 7}])"));
  EXPECT_EQ(Defs(t), "big:ftFloat k\xEF\xBF\xBD:ftWideString ");
  EXPECT_EQ(t.RecordCount(), 2);

  TMemTable huge;
  try {
    Add(huge, R"([{"n": 1}, {"n": 1e400}])");
    FAIL() << "no error";
  } catch (const EConvertError& e) {
    EXPECT_NE(std::string(e.what()).find("member 'n' of object 2"), std::string::npos) << e.what();
  }
  EXPECT_EQ(huge.RecordCount(), 1);
}

std::string WideObject(int members) {
  std::string s = "{";
  for (int i = 0; i < members; ++i)
    s += (i ? ",\"m" : "\"m") + std::to_string(i) + "\":" + std::to_string(i);
  return s + "}";
}

TEST(JsonDatasetTest, WideObjectsFillAndTooManyMembersFailBeforeTheDatasetOpens) {
  TMemTable t;
  ASSERT_TRUE(Add(t, WideObject(3000)));
  ASSERT_EQ(t.FieldCount(), 3000);
  t.First();
  EXPECT_EQ(t.FieldByName("M2999").AsFloat(), 2999.0);

  TMemTable wide;
  EXPECT_THROW(Add(wide, WideObject(TDB::kMaxJsonFields + 1)), EArgumentOutOfRange);
  EXPECT_FALSE(wide.Active());
}

// A text handed over is parsed where it stands (an array) or wrapped (anything else) and
// gives the same fields and rows as the same text read through a view; the string is left
// empty. Cases: blanks around an array, numbers the parser needs rewritten, one object, two
// objects in a row, invalid JSON.
TEST(JsonDatasetTest, TextHandedOverGivesTheSameRowsAsAView) {
  for (const std::string& text :
       {std::string(" \r\n[{\"a\": 1, \"b\": \"x\\u00e9\"}, {\"a\": null, \"b\": \"\"}]\n"),
        std::string(R"([{"big": 123456789012345678901234567890, "s": "\ud800"}])"),
        std::string(R"({"a": 1})"), std::string(R"({"a": 1}, {"a": 2})"), std::string(R"([{"a": 1}, ])")}) {
    SCOPED_TRACE(text);
    TMemTable by_view, handed;
    const bool view_ok = Add(by_view, text);
    std::string owned = text;
    EXPECT_EQ(TDB::AddJsonToDataSet(handed, std::move(owned), {}), view_ok);
    EXPECT_TRUE(owned.empty());
    EXPECT_EQ(Defs(handed), Defs(by_view));
    if (view_ok) {
      EXPECT_EQ(test::DataSetText(handed), test::DataSetText(by_view));
    }
  }
}

}  // namespace
}  // namespace webdb
