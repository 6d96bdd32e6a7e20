// The native SQLite connection and its queries on real database files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "connection_test_support.h"
#include "platform/connection_internal.h"
#include "webdb/platform/datetime.h"
#include "webdb/platform/exceptions.h"

using namespace webdb;
using webdb::test::MessageOf;
using webdb::test::RowsOf;
using webdb::test::ScratchDir;
using webdb::test::SqliteConnection;
using ::testing::HasSubstr;

namespace {


} // namespace

TEST(ParamList, LooksUpNamesIgnoringCaseAndReplacesValues) {
  TParamList p;
  p.Add("DriverID=SQLite");
  // Only the first '=' splits the name from the value, so the value keeps its own '=':
  // "Database=a=b.db" yields "a=b.db".
  p.Add("Database=a=b.db");
  // An entry with an empty value still counts as present, so Has tells "NewPassword=" apart from a
  // name never added, such as Password.
  p.Add("NewPassword=");
  EXPECT_EQ(p.Values("driverid"), "SQLite");
  EXPECT_EQ(p.Values("DATABASE"), "a=b.db");
  EXPECT_TRUE(p.Has("NewPassword"));
  EXPECT_EQ(p.Values("NewPassword"), "");
  EXPECT_FALSE(p.Has("Password"));
  // SetValue on a name already listed rewrites that entry where it stands, with the name spelled
  // as passed here ("database"), while an unlisted name such as Synchronous is appended last, as
  // the expected Items show.
  p.SetValue("database", "c.db");
  p.SetValue("Synchronous", "Off");
  EXPECT_EQ(p.Items(), (std::vector<std::string>{"DriverID=SQLite", "database=c.db", "NewPassword=", "Synchronous=Off"}));
}

TEST(SqliteConnection, OpenAppliesLockingSynchronousAndEncoding) {
  const struct {
    std::initializer_list<const char*> params;
    const char* locking;
    const char* synchronous;
    const char* encoding;
  } cases[] = {
      {{"SharedCache=False", "LockingMode=Normal", "Synchronous=Normal", "CharacterSet=UTF16"}, "normal", "1", "UTF-16le"},
      {{"SharedCache=True", "LockingMode=Exclusive", "Synchronous=Off", "CharacterSet=UTF8"}, "exclusive", "0", "UTF-8"},
      {{"LockingMode=exclusive", "Synchronous=FULL"}, "exclusive", "2", "UTF-8"},
  };
  ScratchDir dir;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(n);
    // Each case gets a fresh file (p0.db, p1.db, p2.db), since the encoding of an SQLite database
    // is fixed once the file is created.
    auto conn = SqliteConnection(dir.File("p" + std::to_string(n++) + ".db"), c.params);
    conn->Open();
    EXPECT_TRUE(conn->Connected());
    EXPECT_EQ(conn->RDBMSKind(), TRDBMSKind::SQLite);
    EXPECT_EQ(RowsOf(*conn, "PRAGMA locking_mode"), std::vector<std::string>{c.locking});
    EXPECT_EQ(RowsOf(*conn, "PRAGMA synchronous"), std::vector<std::string>{c.synchronous});
    conn->ExecSQL("CREATE TABLE t (s TEXT)");
    conn->ExecSQL("INSERT INTO t VALUES (?)", {Variant("Grüße")});
    // The encoding is read after the first table and row exist, so it reports what the created
    // file actually uses.
    EXPECT_EQ(RowsOf(*conn, "PRAGMA encoding"), std::vector<std::string>{c.encoding});
    // The same bytes come back when the file stores UTF-16, so the Variant's text passes through
    // unchanged in both directions.
    EXPECT_EQ(RowsOf(*conn, "SELECT s FROM t"), std::vector<std::string>{"Grüße"});  // UTF-8 either way
  }
}

TEST(SqliteConnection, BadOpensRaiseClearMessages) {
  ScratchDir dir;
  const std::string not_db = dir.File("text.db");
  // The file is non-empty text with no database header; SQLite treats an empty file as a new
  // database, so the content is what makes this open fail.
  std::ofstream(not_db) << "this is plain text, long enough to fill the header of a database file....\n";
  // None of these directories exist inside the fresh scratch directory, so SQLite cannot create
  // the file.
  const std::string missing = dir.File("no/such/dir/x.db");
  // Every string in parts must appear in the message; the first two cases also expect the file
  // path, so the message names the database that failed.
  const struct {
    std::string database;
    std::initializer_list<const char*> extra;
    std::vector<std::string> parts;
  } cases[] = {
      {missing, {}, {"unable to open database file", missing}},
      {not_db, {}, {"file is not a database", not_db}},
      {dir.File("pw.db"), {"Password=secret"},
       {"SQLite: this SQLite build cannot encrypt databases; a database password is not supported"}},
      {dir.File("pw.db"), {"NewPassword=secret"}, {"cannot encrypt databases"}},
      {dir.File("v.db"), {"LockingMode=Sometimes"}, {"LockingMode", "Sometimes"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.database);
    auto conn = SqliteConnection(c.database, c.extra);
    const std::string m = MessageOf([&] { conn->Open(); });
    for (const std::string& part : c.parts) EXPECT_THAT(m, HasSubstr(part));
    // A failed Open must leave the connection closed, never half open.
    EXPECT_FALSE(conn->Connected());
  }
  // A password never leaves a plain file behind.
  EXPECT_FALSE(std::filesystem::exists(dir.File("pw.db")));
  // An empty NewPassword asks for no password, which an unencrypted file already has.
  auto plain = SqliteConnection(dir.File("plain.db"), {"NewPassword="});
  EXPECT_NO_THROW(plain->Open());

  // Without an SQLite DriverID, RDBMSKind reports Unknown without opening anything, and Open names
  // the unrecognised driver in quotes.
  TNativeConnection other;
  other.Params().Add("DriverID=Oracle");
  EXPECT_EQ(other.RDBMSKind(), TRDBMSKind::Unknown);
  EXPECT_EQ(MessageOf([&] { other.Open(); }), "TNativeConnection.Open: unknown DriverID \"Oracle\"");
}

TEST(SqliteConnection, LockedDatabaseFailsAfterTheBusyTimeout) {
  ScratchDir dir;
  auto holder = SqliteConnection(dir.File("locked.db"));
  holder->ExecSQL("CREATE TABLE t (a INTEGER)");
  // BEGIN EXCLUSIVE takes the file's exclusive lock at once, so another connection cannot read it
  // until COMMIT.
  holder->ExecSQL("BEGIN EXCLUSIVE");
  // BusyTimeout bounds how long the second connection waits for the lock; the 3-second ceiling
  // below only guards against an unbounded wait.
  auto second = SqliteConnection(dir.File("locked.db"), {"BusyTimeout=50"});
  const auto start = std::chrono::steady_clock::now();
  // Open itself fails here, so Open already reads the locked file rather than only opening a
  // handle.
  EXPECT_THAT(MessageOf([&] { second->Open(); }), HasSubstr("database is locked"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  holder->ExecSQL("COMMIT");
  // Once COMMIT releases the lock, the same object whose Open failed opens normally, so the
  // failure left it reusable.
  EXPECT_NO_THROW(second->Open());
}

TEST(SqliteQuery, BadSqlAndParameterCountsRaise) {
  ScratchDir dir;
  auto conn = SqliteConnection(dir.File("q.db"));
  conn->ExecSQL("CREATE TABLE t (a INTEGER, b INTEGER)");
  // Syntax and missing-table errors carry SQLite's own wording, so only substrings are checked.
  EXPECT_THAT(MessageOf([&] { RowsOf(*conn, "SELEC 1"); }), HasSubstr("syntax error"));
  EXPECT_THAT(MessageOf([&] { RowsOf(*conn, "SELECT * FROM missing"); }), HasSubstr("no such table: missing"));
  // Placeholder counts are compared with the values before anything runs, and the wording follows
  // the numbers: "2 parameters but 1 value", "3 values", "1 parameter".
  EXPECT_EQ(MessageOf([&] { conn->ExecSQL("INSERT INTO t VALUES (?, ?)", {Variant(1)}); }),
            "SQLite: the SQL has 2 parameters but 1 value was given");
  EXPECT_EQ(MessageOf([&] { conn->ExecSQL("INSERT INTO t VALUES (?, ?)", {Variant(1), Variant(2), Variant(3)}); }),
            "SQLite: the SQL has 2 parameters but 3 values were given");
  EXPECT_EQ(MessageOf([&] { RowsOf(*conn, "SELECT ?", {Variant(1), Variant(2)}); }),
            "SQLite: the SQL has 1 parameter but 2 values were given");
  // The whole message is compared against the shared constant kNoResultSetMessage.
  EXPECT_EQ(MessageOf([&] { RowsOf(*conn, "INSERT INTO t VALUES (1, 2)"); }), kNoResultSetMessage);
  // Nothing of the refused statements was written; the Open without a result set did run.
  EXPECT_EQ(RowsOf(*conn, "SELECT count(*) FROM t"), std::vector<std::string>{"1"});
}

TEST(SqliteQuery, ValuesOfEveryKindRoundTrip) {
  ScratchDir dir;
  auto conn = SqliteConnection(dir.File("v.db"));
  conn->ExecSQL(
      "CREATE TABLE v (i INTEGER, f REAL, s VARCHAR(20), b BLOB, d DATETIME, flag BOOLEAN, n NUMERIC, x)");
  // A leap day with a time of day checks that both the date part and the fraction of the day
  // survive storage.
  const double when = EncodeDateTime(2024, 2, 29, 13, 45, 30);
  // ExecSQL returns the number of rows changed, 1 for this single-row INSERT.
  EXPECT_EQ(conn->ExecSQL("INSERT INTO v VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                          {Variant(static_cast<long long>(1) << 40), Variant(2.5), Variant("Grüße"), Variant::Null(),
                           Variant::Date(when), Variant(true), Variant::Currency(12345), Variant(7)}),
            1);
  // The short -3 sorts below 1<<40 under ORDER BY i DESC, so it becomes the second row, with every
  // other column NULL.
  conn->ExecSQL("INSERT INTO v (i) VALUES (?)", {Variant(static_cast<short>(-3))});
  auto q = conn->CreateQuery();
  q->SetSQL("SELECT * FROM v ORDER BY i DESC");
  q->Open();
  ASSERT_EQ(q->RecordCount(), 2);
  // Declared types map as INTEGER to ftLargeint, REAL and NUMERIC to ftFloat, VARCHAR to
  // ftWideString, BLOB to ftBlob, DATETIME to ftDateTime and BOOLEAN to ftBoolean; the untyped x
  // takes the kind of its first value, 7, giving ftLargeint.
  const std::vector<TFieldType> types = {TFieldType::ftLargeint, TFieldType::ftFloat,    TFieldType::ftWideString,
                                         TFieldType::ftBlob,     TFieldType::ftDateTime, TFieldType::ftBoolean,
                                         TFieldType::ftFloat,    TFieldType::ftLargeint};
  for (int i = 0; i < q->FieldCount(); ++i) EXPECT_EQ(q->Fields(i).DataType(), types[static_cast<size_t>(i)]) << i;
  // The 20 of VARCHAR(20) becomes the field size.
  EXPECT_EQ(q->FieldByName("s").Size(), 20);
  EXPECT_EQ(q->RecNo(), 1);
  // 1<<40 is 1099511627776, beyond 32 bits, so the full 64-bit value must survive.
  EXPECT_EQ(q->FieldByName("i").AsLargeInt(), static_cast<long long>(1) << 40);
  EXPECT_EQ(q->FieldByName("f").AsFloat(), 2.5);
  EXPECT_EQ(q->FieldByName("s").AsString(), "Grüße");
  EXPECT_TRUE(q->FieldByName("b").IsNull());
  EXPECT_DOUBLE_EQ(q->FieldByName("d").AsDateTime(), when);
  EXPECT_TRUE(q->FieldByName("flag").AsBoolean());
  // Currency(12345) reads back as 1.2345, so the currency value carries four implied decimal
  // places and lands in a float field.
  EXPECT_EQ(q->FieldByName("n").AsFloat(), 1.2345);
  EXPECT_EQ(q->FieldByName("x").AsInteger(), 7);
  q->Next();
  EXPECT_EQ(q->FieldByName("i").AsInteger(), -3);
  EXPECT_TRUE(q->FieldByName("f").IsNull());
  EXPECT_TRUE(q->FieldByName("s").IsNull());

  // Columns without a declared type take the kind of the first row's value.
  auto e = conn->CreateQuery();
  // The repeated name a is made unique as a_1; the untyped NULL column has no value kind to take
  // and becomes ftWideString.
  e->SetSQL("SELECT 1 AS a, 1.5 AS b, 'x' AS c, NULL AS d, x'00ff' AS e, 2 AS a");
  e->Open();
  const std::vector<std::pair<const char*, TFieldType>> expected = {
      {"a", TFieldType::ftLargeint},   {"b", TFieldType::ftFloat}, {"c", TFieldType::ftWideString},
      {"d", TFieldType::ftWideString}, {"e", TFieldType::ftBlob},  {"a_1", TFieldType::ftLargeint}};
  for (int i = 0; i < e->FieldCount(); ++i) {
    EXPECT_EQ(e->Fields(i).FieldName(), expected[static_cast<size_t>(i)].first);
    EXPECT_EQ(e->Fields(i).DataType(), expected[static_cast<size_t>(i)].second);
  }
  // The blob x'00ff' comes back through AsString as its two raw bytes, including the zero byte.
  EXPECT_EQ(e->FieldByName("e").AsString(), std::string("\0\xff", 2));
  EXPECT_EQ(e->FieldByName("a_1").AsInteger(), 2);

  // A declared size that is no positive int counts as unknown.
  conn->ExecSQL("CREATE TABLE z (a VARCHAR(99999999999), b VARCHAR(-5), c NVARCHAR( 7 ), d CHAR(1e3))");
  auto z = conn->CreateQuery();
  z->SetSQL("SELECT * FROM z");
  z->Open();
  // 99999999999 overflows int, -5 is negative and 1e3 is not an integer, so each reports 0; spaces
  // inside the parentheses are allowed, so NVARCHAR( 7 ) gives 7.
  const int sizes[] = {0, 0, 7, 0};
  for (int i = 0; i < z->FieldCount(); ++i) EXPECT_EQ(z->Fields(i).Size(), sizes[i]) << i;
}

TEST(SqliteQuery, ScriptsRunEveryStatementAndResultSetsFollowInOrder) {
  ScratchDir dir;
  auto conn = SqliteConnection(dir.File("s.db"));
  EXPECT_FALSE(conn->Connected());
  // The statements are split at each ';', across the CRLF too, and the three values are used in
  // order: one by the first INSERT and two by the second; the result 3 is the sum of rows changed
  // over every statement.
  EXPECT_EQ(conn->ExecSQL("CREATE TABLE t (a INTEGER);\r\nINSERT INTO t VALUES (?);INSERT INTO t VALUES (?), (?);",
                          {Variant(1), Variant(2), Variant(3)}),
            3);
  EXPECT_TRUE(conn->Connected());  // ExecSQL opened it

  auto q = conn->CreateQuery();
  // The single parameter goes to the last SELECT, the only statement with a placeholder; after the
  // UPDATE the rows are 10, 20 and 30, so a > 10 leaves 20 and 30.
  q->SetSQL("SELECT count(*) AS n FROM t; UPDATE t SET a = a * 10; SELECT a FROM t WHERE a > ? ORDER BY a");
  q->SetParams({Variant(10)});
  q->Open();
  EXPECT_EQ(q->FieldByName("n").AsInteger(), 3);
  // The first result set holds n; NextRecordset skips the UPDATE's lack of rows and lands on the
  // final SELECT.
  ASSERT_TRUE(q->NextRecordset());
  EXPECT_EQ(q->FieldCount(), 1);
  EXPECT_EQ(q->RecordCount(), 2);
  EXPECT_EQ(q->FieldByName("a").AsInteger(), 20);
  EXPECT_FALSE(q->NextRecordset());
  EXPECT_EQ(q->FieldByName("a").AsInteger(), 20);  // the last result set stays
}

TEST(SqliteQuery, OneTableQueryInsertsAppendedRows) {
  ScratchDir dir;
  auto conn = SqliteConnection(dir.File("u.db"));
  conn->ExecSQL("CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT NOT NULL, qty INTEGER DEFAULT 5, at DATE)");
  auto q = conn->CreateQuery();
  // WHERE 1=2 opens an empty result that still carries all the table's columns, ready for Append.
  q->SetSQL("SELECT * FROM items WHERE 1=2");
  q->Open();
  EXPECT_TRUE(q->IsEmpty());
  for (int i = 1; i <= 3; ++i) {
    // id is never set, so INTEGER PRIMARY KEY assigns 1, 2 and 3.
    q->Append();
    q->FieldByName("name").SetAsString("n" + std::to_string(i));
    // Row 2 leaves qty unset, so its INSERT lets DEFAULT 5 apply instead of writing NULL, as the
    // expected "2|n2|5|<null>" shows.
    if (i != 2) q->FieldByName("qty").SetAsInteger(i);
    // The DATE value reads back through RowsOf as 2025-01-02.
    if (i == 3) q->FieldByName("at").SetAsDateTime(EncodeDateTime(2025, 1, 2));
    q->Post();
  }
  EXPECT_EQ(RowsOf(*conn, "SELECT * FROM items ORDER BY id"),
            (std::vector<std::string>{"1|n1|1|<null>", "2|n2|5|<null>", "3|n3|3|2025-01-02"}));

  // A row the table refuses raises the back-end's message; the rows before it stay.
  q->Append();
  q->FieldByName("qty").SetAsInteger(9);
  EXPECT_THAT(MessageOf([&] { q->Post(); }), HasSubstr("NOT NULL constraint failed: items.name"));
  // Cancel drops the refused appended row from the dataset; the table still holds exactly the 3
  // rows posted before it.
  q->Cancel();
  EXPECT_EQ(RowsOf(*conn, "SELECT count(*) FROM items"), std::vector<std::string>{"3"});

  q->First();
  q->Edit();
  q->FieldByName("name").SetAsString("changed");
  // Editing an already stored row is refused; only appended rows are written back.
  EXPECT_THAT(MessageOf([&] { q->Post(); }), HasSubstr("cannot be edited"));
  q->Cancel();

  auto joined = conn->CreateQuery();
  // A join names no single table, so Post of an appended row fails as not updatable.
  joined->SetSQL("SELECT a.id FROM items a JOIN items b ON a.id = b.id WHERE 1=2");
  joined->Open();
  joined->Append();
  joined->Fields(0).SetAsInteger(1);
  EXPECT_THAT(MessageOf([&] { joined->Post(); }), HasSubstr("not updatable"));
}

TEST(SqliteQuery, SingleTableOfTakesOnlyPlainOneTableSelects) {
  // SingleTableOf returns the table exactly as written, including schema, quotes or brackets, and
  // "" for anything but one plain table; ORDER BY, LIMIT and a quoted '(;' inside a string are
  // allowed, while aliases, joins, aggregates, DISTINCT, subqueries, GROUP BY, UNION, several
  // statements and non-SELECTs are not.
  const std::pair<const char*, const char*> cases[] = {
      {"SELECT * FROM T WHERE 1=2", "T"},
      {"  select a, b from main.items order by a", "main.items"},
      {"SELECT * FROM \"my table\";", "\"my table\""},
      {"SELECT * FROM [dbo].[x] WHERE a = '(;'", "[dbo].[x]"},
      {"SELECT * FROM t LIMIT 3", "t"},
      {"SELECT * FROM a, b", ""},
      {"SELECT * FROM a JOIN b ON 1=1", ""},
      {"SELECT * FROM a x", ""},
      {"SELECT count(*) FROM a", ""},
      {"SELECT DISTINCT a FROM t", ""},
      {"SELECT * FROM (SELECT 1)", ""},
      {"SELECT a FROM t GROUP BY a", ""},
      {"SELECT a FROM t WHERE 1=2 UNION SELECT a FROM u", ""},
      {"SELECT 1; SELECT * FROM t", ""},
      {"UPDATE t SET a = 1", ""},
  };
  for (const auto& [sql, table] : cases) EXPECT_EQ(SingleTableOf(sql), table) << sql;
}

TEST(SqliteConnection, TransactionsCommitAndRollBack) {
  ScratchDir dir;
  auto conn = SqliteConnection(dir.File("t.db"));
  conn->ExecSQL("CREATE TABLE t (a INTEGER)");
  EXPECT_FALSE(conn->InTransaction());
  conn->StartTransaction();
  EXPECT_TRUE(conn->InTransaction());
  // A second StartTransaction while one is open raises instead of nesting.
  EXPECT_THROW(conn->StartTransaction(), EDatabaseError);
  conn->ExecSQL("INSERT INTO t VALUES (1)");
  conn->Rollback();
  EXPECT_FALSE(conn->InTransaction());
  conn->StartTransaction();
  conn->ExecSQL("INSERT INTO t VALUES (2)");
  conn->Commit();
  // Commit with no open transaction also raises.
  EXPECT_THROW(conn->Commit(), EDatabaseError);
  // After Close, RowsOf reopens the connection; only the committed 2 is there, while the
  // rolled-back 1 is not.
  conn->Close();
  EXPECT_EQ(RowsOf(*conn, "SELECT a FROM t"), std::vector<std::string>{"2"});  // reopened by the query
}

TEST(SqliteConnection, CloseReleasesQueriesThatStayAlive) {
  ScratchDir dir;
  auto conn = SqliteConnection(dir.File("c.db"));
  conn->ExecSQL("CREATE TABLE t (a INTEGER)");
  auto q = conn->CreateQuery();
  q->SetSQL("SELECT a FROM t");
  q->Open();
  q->Append();
  q->Fields(0).SetAsInteger(1);
  q->Post();  // caches a prepared INSERT
  auto batch = conn->CreateQuery();
  batch->SetSQL("SELECT 1; SELECT 2");
  batch->Open();
  // Both queries outlive Close: q holds a cached prepared INSERT and batch a second statement not
  // yet run, and Close takes both from them.
  conn->Close();
  EXPECT_FALSE(batch->NextRecordset());  // its statements went with the connection
  q->Append();
  q->Fields(0).SetAsInteger(2);
  q->Post();  // reopens and prepares again
  // Both rows are present, the one posted before Close and the one posted after reopening.
  EXPECT_EQ(RowsOf(*conn, "SELECT a FROM t ORDER BY a"), (std::vector<std::string>{"1", "2"}));
}
