// TDB SQL operations: dispatch on the handle kind and InsertDataSet.
#include <gtest/gtest.h>

#include "db_fixture.h"
#include "webdb/platform/exceptions.h"
#include "webdb/platform/memtable.h"

namespace webdb {
namespace {

using testing::SQLiteTest;
using testing::Strings;
using testing::Texts;

// A closed in-memory table with the given text fields.
std::unique_ptr<TMemTable> Source(std::initializer_list<const char*> fields) {
  // The table gets its field definitions but is not opened. Callers open it before AddRow, or
  // leave it closed to show that InsertDataSet opens it.
  auto t = std::make_unique<TMemTable>();
  for (const char* f : fields) t->FieldDefs().Add(f, TFieldType::ftString);
  return t;
}

// The values go to fields 0, 1, 2 and so on in order, and Post stores the row in the memory table.
void AddRow(TMemTable& t, std::initializer_list<Variant> values) {
  t.Append();
  int i = 0;
  for (const Variant& v : values) t.Fields(i++).SetValue(v);
  t.Post();
}

TEST(TDBSql, HandlesThatAreNoConnectionDoNothing) {
  TObject not_a_connection;
  // Each operation must report failure, with false, nullptr or an empty value list, for both a
  // handle on nothing and a handle on a TObject that is not a connection.
  for (TDB h : {TDB(), TDB(&not_a_connection)}) {
    EXPECT_FALSE(h.DoSQL("CREATE TABLE x (a)"));
    EXPECT_FALSE(h.DoSQL("SELECT ?", {Variant(1)}, true));
    EXPECT_EQ(h.GetSQLResult("SELECT 1"), nullptr);
    EXPECT_TRUE(h.GetSQLResult({"a"}, "SELECT 1 AS a").empty());
    auto src = Source({"a"});
    src->Open();
    AddRow(*src, {Variant("1")});
    // A source that has rows gives false here, while an empty source gives true.
    EXPECT_FALSE(h.InsertDataSet(src.get(), "x"));
    // An empty source is true before the kind is looked at; a closed one is opened.
    auto empty = Source({"a"});
    EXPECT_TRUE(h.InsertDataSet(empty.get(), "x"));
    EXPECT_TRUE(empty->Active());
    // A null source gives false, even though an empty source gives true.
    EXPECT_FALSE(h.InsertDataSet(nullptr, "x"));
  }
}

class InsertDataSetTest : public SQLiteTest {
protected:
  void SetUp() override {
    SQLiteTest::SetUp();
    // The id column is an INTEGER PRIMARY KEY, so a repeated id makes that row's insert fail.
    ASSERT_TRUE(db.DoSQL("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, qty INTEGER)"));
  }
  int64_t Count() { return Scalar("SELECT count(*) FROM t").AsInt64(); }
};

// The source field "ID" fills column id, which shows that field names are matched without regard
// to letter case. Variant::Null values are stored as SQL NULL.
TEST_F(InsertDataSetTest, CopiesRowsWithNullsAndLeavesTheSourcePastItsLastRow) {
  auto src = Source({"ID", "name", "qty"});
  src->Open();
  AddRow(*src, {Variant("1"), Variant("a"), Variant("10")});
  AddRow(*src, {Variant("2"), Variant::Null(), Variant::Null()});
  EXPECT_TRUE(db.InsertDataSet(src.get(), "t"));
  EXPECT_TRUE(src->Eof());
  EXPECT_FALSE(Conn().InTransaction());
  EXPECT_EQ(Texts(db.GetSQLResult({"name", "qty"}, "SELECT * FROM t WHERE id = 1")), (Strings{"a", "10"}));
  EXPECT_EQ(Scalar("SELECT count(*) FROM t WHERE id = 2 AND name IS NULL AND qty IS NULL").AsInt64(), 1);
}

// With a field that the table lacks, the call returns false and inserts nothing. Passing true as
// the third argument skips that field instead.
TEST_F(InsertDataSetTest, FieldTheTableLacksRefusesOrIsSkipped) {
  auto src = Source({"id", "extra", "name"});
  src->Open();
  AddRow(*src, {Variant("1"), Variant("e"), Variant("a")});
  EXPECT_FALSE(db.InsertDataSet(src.get(), "t"));
  EXPECT_EQ(Count(), 0);
  EXPECT_TRUE(db.InsertDataSet(src.get(), "t", true));
  EXPECT_EQ(Texts(db.GetSQLResult({"id", "name"}, "SELECT * FROM t")), (Strings{"1", "a"}));
}

// The third row repeats key 1, so the call throws. The two rows before it stay in the table, and
// the source stays on the row that failed.
TEST_F(InsertDataSetTest, FailingRowKeepsTheRowsBeforeAndTheSourceOnIt) {
  auto src = Source({"id", "name"});
  src->Open();
  AddRow(*src, {Variant("1"), Variant("a")});
  AddRow(*src, {Variant("2"), Variant("b")});
  AddRow(*src, {Variant("1"), Variant("duplicate key")});
  AddRow(*src, {Variant("4"), Variant("d")});
  EXPECT_THROW(db.InsertDataSet(src.get(), "t"), std::exception);
  EXPECT_EQ(src->RecNo(), 3);
  EXPECT_FALSE(Conn().InTransaction());
  EXPECT_EQ(Count(), 2);
  // A failure is also an error for a connection made afresh on the file: the rows are committed.
  TDB other = TDB::CreateSQLiteConn(dir.File("test.db"));
  EXPECT_EQ(other.GetSQLResult(TStrArray{}, "SELECT count(*) FROM t").at(0).AsInt64(), 2);
  TDB::Free(other);
}

TEST_F(InsertDataSetTest, CommitThatFailsLeavesNoTransactionOpen) {
  ASSERT_TRUE(db.DoSQL("PRAGMA foreign_keys = ON"));
  ASSERT_TRUE(db.DoSQL("CREATE TABLE child (id INTEGER, t_id INTEGER REFERENCES t(id) DEFERRABLE INITIALLY DEFERRED)"));
  // A deferred foreign key lets every post through and refuses the commit.
  auto src = Source({"id", "t_id"});
  src->Open();
  // Table t is empty, so t_id 99 refers to nothing, and the deferred check fails only at commit.
  AddRow(*src, {Variant("1"), Variant("99")});
  EXPECT_THROW(db.InsertDataSet(src.get(), "child"), std::exception);
  EXPECT_FALSE(Conn().InTransaction());
  // Also when a row fails too: the row's error is raised.
  AddRow(*src, {Variant("x"), Variant("not a number")});
  ASSERT_TRUE(db.DoSQL("CREATE TABLE strict_child (id INTEGER, t_id INTEGER REFERENCES t(id) DEFERRABLE INITIALLY DEFERRED) STRICT"));
  try {
    db.InsertDataSet(src.get(), "strict_child");
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    // The message must be the row's error, not the foreign-key error from the commit.
    EXPECT_EQ(std::string(e.what()).find("FOREIGN KEY"), std::string::npos) << e.what();
  }
  // Row 1 posts and row 2 fails, so the source is left on row 2.
  EXPECT_EQ(src->RecNo(), 2);
  EXPECT_FALSE(Conn().InTransaction());
  // Neither table holds rows, because the failed commit keeps none of them.
  EXPECT_EQ(Scalar("SELECT count(*) FROM child").AsInt64() + Scalar("SELECT count(*) FROM strict_child").AsInt64(), 0);
}

// Inside a transaction the caller started, InsertDataSet neither commits nor ends it, so the
// rollback removes the row.
TEST_F(InsertDataSetTest, RunsInsideTheCallersTransactionWithoutCommittingIt) {
  auto src = Source({"id"});
  src->Open();
  AddRow(*src, {Variant("5")});
  Conn().StartTransaction();
  EXPECT_TRUE(db.InsertDataSet(src.get(), "t"));
  EXPECT_TRUE(Conn().InTransaction());
  Conn().Rollback();
  EXPECT_EQ(Count(), 0);
}

}  // namespace
}  // namespace webdb
