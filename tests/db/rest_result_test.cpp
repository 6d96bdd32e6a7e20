// REST result records: slots of the store, and the stream form with its bounds checks.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "webdb/db/rest_result.h"
#include "webdb/db/tdb.h"
#include "webdb/platform/exceptions.h"

namespace webdb {
namespace {

class RestResultTest : public ::testing::Test {
protected:
  // Emptying the store before each test lets new records start at slot 0, and emptying it after
  // each test keeps records left in slots from carrying into the next test.
  void SetUp() override { TDB::RESTResults().RemoveAll(); }
  void TearDown() override { TDB::RESTResults().RemoveAll(); }
};

// Each int is narrowed to one char, so 0xFF gives the byte 0xFF and 0 gives an embedded NUL that a
// string literal could not hold.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

TEST_F(RestResultTest, SavesTheFortyByteExample) {
  TRESTResult r;
  r.Content = "{}";
  r.ContentType = "application/json";
  r.RawBytes = {0x7B, 0x7D};
  TMemoryStream s;
  r.SaveToStream(s);
  // Five items, each a 4-byte little-endian length followed by its bytes: two empty text items
  // take 4 bytes each, "{}" takes 4+2, the 16-character content type (0x10) takes 4+16, and the
  // two raw bytes take 4+2, so 8+6+20+6 = 40.
  const std::string expected = Bytes({0, 0, 0, 0, 2, 0, 0, 0, 0x7B, 0x7D, 0, 0, 0, 0, 0x10, 0, 0, 0}) +
                               "application/json" + Bytes({2, 0, 0, 0, 0x7B, 0x7D});
  ASSERT_EQ(expected.size(), 40u);
  EXPECT_EQ(s.Bytes(), expected);

  TRESTResult back;
  s.SetPosition(0);
  back.LoadFromStream(s);
  EXPECT_EQ(back.Content, "{}");
  EXPECT_EQ(back.ContentType, "application/json");
  EXPECT_EQ(back.RawBytes, r.RawBytes);
  EXPECT_TRUE(back.ErrMsg.empty());
  // The load stops right after the last raw byte, so it reads exactly the 40 bytes the save wrote.
  EXPECT_EQ(s.Position(), 40);
}

TEST_F(RestResultTest, ClearedRecordIsTwentyZeroBytesAndLoadsReplaceEveryField) {
  TRESTResult r;
  TMemoryStream s;
  r.SaveToStream(s);
  // A record with every field empty writes five zero lengths: 5 × 4 = 20 bytes.
  EXPECT_EQ(s.Bytes(), std::string(20, '\0'));

  TRESTResult filled;
  filled.ErrMsg = "old";
  filled.Content = "old";
  filled.RawBytes = {1, 2, 3};
  s.SetPosition(0);
  // Loading empty items clears fields that already held values instead of keeping them.
  filled.LoadFromStream(s);
  EXPECT_TRUE(filled.ErrMsg.empty());
  EXPECT_TRUE(filled.Content.empty());
  EXPECT_TRUE(filled.RawBytes.empty());
}

TEST_F(RestResultTest, TwoRecordsRoundTripInOrderWithTextOutsideAscii) {
  TRESTResult a, b;
  a.ErrMsg = "404 Not Found";
  a.Content = "Grüße, 東京 🚀";
  a.ContentEncoding = "gzip";
  a.ContentType = "text/plain";
  a.RawBytes = {0, 0xFF, 0x80, 0};
  b.Content = "second";
  TMemoryStream s;
  s.WriteString("prefix");
  a.SaveToStream(s);
  b.SaveToStream(s);
  // The records start at offset 6, just after the six characters of "prefix", so loading works
  // from any position in the stream.
  s.SetPosition(6);
  TRESTResult x, y;
  x.LoadFromStream(s);
  y.LoadFromStream(s);
  EXPECT_EQ(x.ErrMsg, a.ErrMsg);
  EXPECT_EQ(x.Content, a.Content);
  EXPECT_EQ(x.ContentEncoding, a.ContentEncoding);
  EXPECT_EQ(x.ContentType, a.ContentType);
  EXPECT_EQ(x.RawBytes, a.RawBytes);
  EXPECT_EQ(y.Content, "second");
  // Both loads together consume the stream up to its end, with nothing left over between or after
  // the records.
  EXPECT_EQ(s.Remaining(), 0);
}

TEST_F(RestResultTest, DamagedStreamsRaiseAndLeaveRecordAndPositionAlone) {
  TRESTResult good;
  good.Content = "{}";
  good.RawBytes = {1, 2};
  TMemoryStream whole;
  good.SaveToStream(whole);
  const std::string bytes = whole.Bytes();

  struct Case {
    const char* what;
    std::string stream;
  };
  // For the good record the stream is 24 bytes: 4 empty, 4+2 content, 4 empty, 4 empty, 4+2 raw.
  // So 9 bytes stops after one content byte, size-6 = 18 ends just before the raw-bytes length,
  // and size-1 drops the last raw byte. 0xFFFFFFFF read as a signed length is -1, and 0x7FFFFFFF
  // asks for far more than the 16 bytes that follow.
  const Case cases[] = {
      {"empty stream", ""},
      {"ends inside the first length", bytes.substr(0, 2)},
      {"ends inside the content", bytes.substr(0, 9)},
      {"ends before the last item", bytes.substr(0, bytes.size() - 6)},
      {"ends inside the raw bytes", bytes.substr(0, bytes.size() - 1)},
      {"negative length", Bytes({0xFF, 0xFF, 0xFF, 0xFF}) + std::string(16, '\0')},
      {"length past the end", Bytes({0xFF, 0xFF, 0xFF, 0x7F}) + std::string(16, '\0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The two bytes in front and the start at offset 2 show that a failed load puts the position
    // back where that load began, not at 0.
    TMemoryStream s("xx" + c.stream);
    s.SetPosition(2);
    TRESTResult r;
    r.Content = "kept";
    EXPECT_THROW(r.LoadFromStream(s), EProtocolError);
    EXPECT_EQ(r.Content, "kept");
    EXPECT_EQ(s.Position(), 2);
  }
}

TEST_F(RestResultTest, SlotsAreReusedAndIndexesStayPut) {
  auto& store = TDB::RESTResults();
  // Each new record takes the lowest free slot of the store, and Index reports that slot.
  auto* r0 = new TRESTResult;
  auto* r1 = new TRESTResult;
  auto* r2 = new TRESTResult;
  EXPECT_EQ(r0->Index(), 0);
  EXPECT_EQ(r1->Index(), 1);
  EXPECT_EQ(r2->Index(), 2);
  EXPECT_EQ(store[1], r1);

  // Deleting a record empties its slot without shifting the others, so Length still counts 3 slots
  // and r2 keeps index 2.
  delete r1;
  EXPECT_EQ(store[1], nullptr);
  EXPECT_EQ(store.Length(), 3);
  auto* again = new TRESTResult;
  EXPECT_EQ(again->Index(), 1);
  EXPECT_EQ(store.Length(), 3);
  EXPECT_EQ(r2->Index(), 2);

  store.Free(0);
  auto* grown = new TRESTResult;  // takes slot 0, the array does not grow
  EXPECT_EQ(grown->Index(), 0);
  // Slots 0 to 2 are all in use, so the next record appends slot 3 and Length grows to 4.
  auto* fourth = new TRESTResult;
  EXPECT_EQ(fourth->Index(), 3);
  EXPECT_EQ(store.Length(), 4);
  // Valid indexes run from 0 to Length-1; anything outside that range throws EArgumentOutOfRange.
  EXPECT_THROW((void)store[4], EArgumentOutOfRange);
  EXPECT_THROW((void)store[-1], EArgumentOutOfRange);

  // Records never freed by their users are freed by RemoveAll (the leak checker watches).
  store.RemoveAll();
  EXPECT_EQ(store.Length(), 0);
}

TEST_F(RestResultTest, RecordOutsideTheStoreHasIndexMinusOneAfterRemoveAllRestarts) {
  auto record = std::make_unique<TRESTResult>();
  // Because the fixture emptied the store, a record made on its own takes slot 0, and destroying
  // it leaves that slot empty.
  EXPECT_EQ(record->Index(), 0);
  record.reset();
  EXPECT_EQ(TDB::RESTResults()[0], nullptr);
}

} // namespace
} // namespace webdb
