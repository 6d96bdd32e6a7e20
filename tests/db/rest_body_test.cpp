// JSON request bodies: from a dataset, from fragments, and from name/value pairs.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "webdb/db/tdb.h"
#include "webdb/platform/exceptions.h"
#include "webdb/platform/memtable.h"

namespace webdb {
namespace {

using Json = nlohmann::ordered_json;

std::unique_ptr<TMemTable> People(int rows) {
  auto t = std::make_unique<TMemTable>();
  t->FieldDefs().Add("Id", TFieldType::ftInteger);
  t->FieldDefs().Add("Name", TFieldType::ftWideString);
  t->FieldDefs().Add("Score", TFieldType::ftFloat);
  t->FieldDefs().Add("Active", TFieldType::ftBoolean);
  t->Open();
  for (int i = 1; i <= rows; ++i) {
    t->Append();
    t->Fields(0).SetAsInteger(i);
    t->Fields(1).SetAsString("P" + std::to_string(i));
    if (i != 2) t->Fields(2).SetAsFloat(i + 0.5);  // row 2 keeps a null score
    t->Fields(3).SetAsBoolean(i % 2 == 1);
    t->Post();
  }
  t->First();
  return t;
}

// Five records give a five-element array. The stream comes back UTF-8 and positioned at its end
// rather than rewound. Writing moves the dataset's cursor through the records, so it is left at
// Eof.
TEST(RestBodyTest, DatasetWritesEveryRecordFromTheCurrentOneToTheEnd) {
  auto t = People(5);
  auto s = TDB::GetBodyContent(t.get(), {});
  EXPECT_EQ(s->Encoding(), TTextEncoding::UTF8);
  EXPECT_EQ(s->Position(), s->Size());
  const Json j = Json::parse(s->DataString());
  ASSERT_EQ(j.size(), 5u);
  EXPECT_EQ(j[0].dump(), R"({"Id":1,"Name":"P1","Score":1.5,"Active":true})");
  // Row 2 was given no score, so its Score member is written as JSON null instead of being left
  // out.
  EXPECT_TRUE(j[1]["Score"].is_null());
  EXPECT_TRUE(t->Eof());

  // With the cursor on record 4 of 5, only records 4 and 5 are written: two elements, the first
  // with Id 4.
  t->SetRecNo(4);
  const Json tail = Json::parse(TDB::GetBodyContent(t.get(), {})->DataString());
  ASSERT_EQ(tail.size(), 2u);
  EXPECT_EQ(tail[0]["Id"], 4);
}

// Output is pretty-printed with two-space indentation. A map list limits each record to the mapped
// fields, so Id, Score and Active are absent because only Name is mapped.
TEST(RestBodyTest, DatasetTextIsIndented) {
  auto t = People(1);
  EXPECT_EQ(TDB::GetBodyContent(t.get(), {TDB::Map("Name", "title")})->DataString(),
            "[\n  {\n    \"title\": \"P1\"\n  }\n]");
}

// Map names match fields regardless of case ("name" finds Name), a map naming no field ("Nope") is
// dropped silently, and members follow the order of the maps, not of the fields.
TEST(RestBodyTest, MapsRenameAndSkipMissingFields) {
  auto t = People(2);
  const Json j = Json::parse(
      TDB::GetBodyContent(t.get(), {TDB::Map("name", "title"), TDB::Map("Nope", "x"), TDB::Map("Id", "key")})
          ->DataString());
  EXPECT_EQ(j.dump(), R"([{"title":"P1","key":1},{"title":"P2","key":2}])");
}

// Each of these gives a zero-size stream rather than "[]": a null dataset, a table with no
// records, and a cursor already past the last record.
TEST(RestBodyTest, NoDatasetOrNoRecordGivesAnEmptyStream) {
  EXPECT_EQ(TDB::GetBodyContent(static_cast<TDataSet*>(nullptr), {})->Size(), 0);
  auto empty = People(0);
  EXPECT_EQ(TDB::GetBodyContent(empty.get(), {})->Size(), 0);
  auto t = People(1);
  t->Next();  // at the end
  EXPECT_EQ(TDB::GetBodyContent(t.get(), {})->Size(), 0);
}

// Each non-null stream's text is written verbatim as one array element, indented two spaces, with
// ",\n" between elements. Null entries leave no slot. The result is marked ANSI, unlike the
// dataset overload's UTF-8. An empty vector gives "[]" with no line break.
TEST(RestBodyTest, FragmentsAreWrittenRawInOrderAndNonesSkipped) {
  auto* a = new TStringStream(R"({"a": 1})");
  auto* b = new TStringStream("[1,2]");
  auto s = TDB::GetBodyContent(std::vector<TStringStream*>{nullptr, a, nullptr, b}, true);  // frees a and b
  EXPECT_EQ(s->Encoding(), TTextEncoding::ANSI);
  EXPECT_EQ(s->DataString(), "[\n  {\"a\": 1},\n  [1,2]\n]");
  EXPECT_EQ(TDB::GetBodyContent(std::vector<TStringStream*>{}, false)->DataString(), "[]");

  // With the free flag false the caller keeps ownership, so a stream on the stack can be passed.
  TStringStream kept("7");
  EXPECT_EQ(TDB::GetBodyContent(std::vector<TStringStream*>{&kept}, false)->DataString(), "[\n  7\n]");
}

// Pairs become one JSON object whose members keep the given order and types: string, integer,
// boolean, null and float.
TEST(RestBodyTest, PairsWithAndWithoutDetail) {
  const TFvs pairs{TDB::Fv("name", "Ann"), TDB::Fv("age", 41), TDB::Fv("ok", true), TDB::Fv("none", Variant::Null()),
                   TDB::Fv("ratio", 0.25)};
  EXPECT_EQ(Json::parse(TDB::GetBodyContent(pairs, "", nullptr, false)->DataString()).dump(),
            R"({"name":"Ann","age":41,"ok":true,"none":null,"ratio":0.25})");
  // A non-empty detail name with no detail stream still adds that member after the pairs, with the
  // value null.
  EXPECT_EQ(Json::parse(TDB::GetBodyContent(TFvs{TDB::Fv("a", 1)}, "items", nullptr, false)->DataString()).dump(),
            R"({"a":1,"items":null})");

  // One body nested in another; the detail is freed because the flag says so.
  auto t = People(2);
  // release hands over the raw pointer, so the nested call, told by its last argument to free it,
  // becomes its only owner.
  auto* detail = TDB::GetBodyContent(t.get(), {TDB::Map("Id", "id")}).release();
  auto s = TDB::GetBodyContent(TFvs{TDB::Fv("order", 9)}, "lines", detail, true);
  // The detail's text becomes the value of "lines", and the outer stream is left at its end.
  EXPECT_EQ(Json::parse(s->DataString()).dump(), R"({"order":9,"lines":[{"id":1},{"id":2}]})");
  EXPECT_EQ(s->Position(), s->Size());

  TStringStream only("[]");
  // With no pairs and an empty detail name, the detail is still written, under the empty member
  // name.
  EXPECT_EQ(TDB::GetBodyContent(TFvs{}, "", &only, false)->DataString(), "{\n  \"\": []\n}");
}

// A variant of a type with no JSON form and an infinite double both raise EConvertError instead of
// producing text.
TEST(RestBodyTest, ValuesJsonCannotExpressRaise) {
  EXPECT_THROW((void)TDB::GetBodyContent(TFvs{TDB::Fv("x", Variant::OfType(9))}, "", nullptr, false), EConvertError);
  EXPECT_THROW((void)TDB::GetBodyContent(TFvs{TDB::Fv("x", std::numeric_limits<double>::infinity())}, "", nullptr, false), EConvertError);
}

// Record 2's Name becomes "P", a byte 0xFF, then "2". The expected message counts bytes from 1, so
// the bad byte is byte 2. Each case must raise EConvertError whose text contains the fragment
// naming the field and record, the pair's value, or the pair's name.
TEST(RestBodyTest, TextThatIsNotUtf8RaisesNamingTheFieldOrPair) {
  auto t = People(3);
  t->Next();
  t->Edit();
  t->Fields(1).SetAsString(
      "P\xff"
      "2");
  t->Post();
  t->First();
  struct Case {
    std::function<void()> call;
    const char* expect;
  };
  const Case cases[] = {
      {[&] { (void)TDB::GetBodyContent(t.get(), {}); },
       "field 'Name' of record 2 holds bytes that are not UTF-8 (0xFF at byte 2)"},
      {[] {
         (void)TDB::GetBodyContent(TFvs{TDB::Fv("k", std::string("a\xc3"))}, "", nullptr, false);
       },
       "the value of 'k' holds bytes that are not UTF-8"},
      {[] { (void)TDB::GetBodyContent(TFvs{TDB::Fv("k\xe9", 1)}, "", nullptr, false); },
       "the name of the value of"},
  };
  // ADD_FAILURE catches a case that returns normally. An exception of another type escapes the try
  // and fails the test.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expect);
    try {
      c.call();
      ADD_FAILURE() << "no exception";
    } catch (const EConvertError& e) {
      EXPECT_NE(std::string(e.what()).find(c.expect), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace webdb
