// The ODBC connection-string connection and the native SQL Server connection, on the real
// unixODBC driver manager with the SQLite ODBC driver (and PostgreSQL when one is reachable).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "connection_test_support.h"
#include "platform/odbc_session.h"
#include "webdb/platform/datetime.h"
#include "webdb/platform/exceptions.h"

using namespace webdb;
using webdb::test::MessageOf;
using webdb::test::RowsOf;
using webdb::test::ScratchDir;
using ::testing::HasSubstr;

namespace {

std::string SqliteOdbc(const std::string& file) { return "Driver=SQLite3;Database=" + file; }

} // namespace

TEST(OdbcConnection, PropertiesByNameReadAndRewriteTheConnectionString) {
  // Braces let a value hold ';', and GetProperty returns the value without them.
  TOdbcConnection c("Driver={SQLite3};Database=a.db;Timeout={1;0}");
  // "Initial Catalog" reads Database and "Data Source" reads Server. An absent key reads as an
  // empty string.
  EXPECT_EQ(c.GetProperty("Initial Catalog"), "a.db");
  EXPECT_EQ(c.GetProperty("database"), "a.db");
  EXPECT_EQ(c.GetProperty("Driver"), "SQLite3");
  EXPECT_EQ(c.GetProperty("timeout"), "1;0");
  EXPECT_EQ(c.GetProperty("Data Source"), "");
  c.SetProperty("Initial Catalog", "b;{x}.db");
  c.SetProperty("Data Source", "host");
  c.SetProperty("App", "tool");
  // A value with ';' or braces is written inside braces with each '}' doubled. A missing alias key
  // is added under its short name (Server), and an unknown key is added as given, both at the end.
  EXPECT_EQ(c.ConnectionString(), "Driver={SQLite3};Database={b;{x}}.db};Timeout={1;0};Server=host;App=tool");
  EXPECT_EQ(c.GetProperty("Initial Catalog"), "b;{x}.db");
  EXPECT_EQ(c.GetProperty("Server"), "host");

  TOdbcConnection spaced("Host=h;Initial Catalog=shop;User ID=sa");
  EXPECT_EQ(spaced.GetProperty("Initial Catalog"), "shop");
  EXPECT_EQ(spaced.GetProperty("UID"), "sa");
  spaced.SetProperty("Initial Catalog", "master");
  // When the string already uses "Initial Catalog", SetProperty rewrites that key in place rather
  // than adding Database.
  EXPECT_EQ(spaced.ConnectionString(), "Host=h;Initial Catalog=master;User ID=sa");
}

TEST(OdbcConnection, ConnectFailuresCarryTheDriverManagersMessage) {
  const struct {
    const char* connection_string;
    const char* message;
    const char* state;
  } cases[] = {
      {"DSN=webdb_no_such_dsn", "[unixODBC][Driver Manager]Data source name not found and no default driver specified",
       "IM002"},
      {"Driver={No Such Driver};Database=x", "[unixODBC][Driver Manager]Can't open lib 'No Such Driver' : file not found",
       "01000"},
  };
  for (const auto& c : cases) {
    TOdbcConnection conn(c.connection_string);
    try {
      conn.Open();
      ADD_FAILURE() << c.connection_string << " opened";
    } catch (const EBackendError& e) {
      EXPECT_EQ(e.Message(), c.message);
      // Both the driver manager's text and its SQLSTATE are passed through, and the connection
      // stays closed.
      EXPECT_EQ(e.State(), c.state);
    }
    EXPECT_FALSE(conn.Connected());
  }
  TOdbcConnection empty;
  EXPECT_THAT(MessageOf([&] { empty.Open(); }), HasSubstr("connection string is empty"));
}

TEST(OdbcConnection, SqliteDriverRunsQueriesWithParameters) {
  ScratchDir dir;
  TOdbcConnection c(SqliteOdbc(dir.File("o.db")));
  c.ExecSQL("CREATE TABLE t (id INTEGER, name VARCHAR(30), price DOUBLE, at TIMESTAMP, data BLOB)");
  // ExecSQL returns the affected-row count, 1 for a single-row insert.
  EXPECT_EQ(c.ExecSQL("INSERT INTO t VALUES (?, ?, ?, ?, ?)",
                      {Variant(1), Variant("Grüße"), Variant(2.5), Variant::Date(EncodeDateTime(2024, 5, 6, 7, 8, 9)),
                       Variant::Null()}),
            1);
  c.ExecSQL("INSERT INTO t (id, name) VALUES (?, ?)", {Variant(static_cast<long long>(2)), Variant::Null()});
  // Values beyond the statement's parameters are ignored.
  c.ExecSQL("INSERT INTO t (id) VALUES (?)", {Variant(3), Variant("surplus")});

  auto q = c.CreateQuery();
  q->SetSQL("SELECT id, name, price, at, data FROM t WHERE id < ? ORDER BY id");
  // The parameter limits the result to ids 1 and 2.
  q->SetParams({Variant(3)});
  q->Open();
  ASSERT_EQ(q->RecordCount(), 2);
  EXPECT_EQ(q->FieldByName("id").DataType(), TFieldType::ftInteger);
  EXPECT_TRUE(IsTextFieldType(q->FieldByName("name").DataType()));
  EXPECT_EQ(q->FieldByName("price").DataType(), TFieldType::ftFloat);
  // The field types follow the declared column types of the table.
  EXPECT_EQ(q->FieldByName("at").DataType(), TFieldType::ftDateTime);
  EXPECT_EQ(q->FieldByName("data").DataType(), TFieldType::ftBlob);
  EXPECT_EQ(q->FieldByName("name").AsString(), "Grüße");
  EXPECT_EQ(q->FieldByName("price").AsFloat(), 2.5);
  EXPECT_DOUBLE_EQ(q->FieldByName("at").AsDateTime(), EncodeDateTime(2024, 5, 6, 7, 8, 9));
  q->Next();
  EXPECT_EQ(q->FieldByName("id").AsInteger(), 2);
  EXPECT_TRUE(q->FieldByName("name").IsNull());
  EXPECT_EQ(RowsOf(c, "SELECT count(*) FROM t"), std::vector<std::string>{"3"});

  EXPECT_THAT(MessageOf([&] { RowsOf(c, "SELEC 1"); }), HasSubstr("syntax error"));
  // Too few values: the driver's own error.
  EXPECT_NE(MessageOf([&] { c.ExecSQL("INSERT INTO t (id, name) VALUES (?, ?)", {Variant(9)}); }), "<no error>");
  // The failed insert added no row.
  EXPECT_EQ(RowsOf(c, "SELECT count(*) FROM t"), std::vector<std::string>{"3"});
}

TEST(OdbcConnection, OneTableQueryInsertsInsideATransaction) {
  ScratchDir dir;
  TOdbcConnection c(SqliteOdbc(dir.File("u.db")));
  c.ExecSQL("CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT NOT NULL, qty INTEGER DEFAULT 5)");
  auto q = c.CreateQuery();
  // The query opens empty and serves as the target that Append and Post insert into.
  q->SetSQL("SELECT * FROM items WHERE 1=2");
  q->Open();
  c.StartTransaction();
  EXPECT_TRUE(c.InTransaction());
  for (int i = 1; i <= 2; ++i) {
    q->Append();
    q->FieldByName("name").SetAsString("n" + std::to_string(i));
    // qty is set only for the first row.
    if (i == 1) q->FieldByName("qty").SetAsInteger(7);
    q->Post();
  }
  // Rollback removes both posted rows, so the table is empty again.
  c.Rollback();
  EXPECT_EQ(RowsOf(c, "SELECT count(*) FROM items"), std::vector<std::string>{"0"});
  c.StartTransaction();
  q->Append();
  q->FieldByName("name").SetAsString("kept");
  q->Post();
  c.Commit();
  EXPECT_FALSE(c.InTransaction());
  // The id and qty left unset are filled by the table: the key 1 and the default 5. The unset
  // fields are therefore not sent as NULL.
  EXPECT_EQ(RowsOf(c, "SELECT id, name, qty FROM items"), std::vector<std::string>{"1|kept|5"});
}

TEST(NativeMssqlConnection, BuildsTheOdbcConnectionString) {
  // Sets the driver name that the native connection puts in its Driver key.
  SetMSSQLOdbcDriver("SQL Server");
  TNativeConnection c;
  for (const char* p : {"DriverID=MSSQL", "Server=db1\\inst", "Database=shop;test", "MetaDefSchema=dbo",
                        "MetaDefCatalog=shop", "CharacterSet=UTF16", "ApplicationName=my app", "Encrypt=Yes",
                        "User_Name=sa", "Password=p}w"})
    c.Params().Add(p);
  EXPECT_EQ(c.RDBMSKind(), TRDBMSKind::MSSQL);
  // Database and PWD are braced for ';' and '}', and User_Name, Password and ApplicationName
  // become UID, PWD and APP. The MetaDef and CharacterSet parameters do not appear in the string.
  EXPECT_EQ(c.OdbcConnectionString(),
            "Driver={SQL Server};Server=db1\\inst;Database={shop;test};UID=sa;PWD={p}}w};APP=my app;Encrypt=Yes");
  c.Params().Clear();
  for (const char* p : {"DriverID=mssql", "Server=h", "Database=d", "OSAuthent=Yes"}) c.Params().Add(p);
  // DriverID is matched without letter case, and OSAuthent=Yes becomes Trusted_Connection=Yes with
  // no UID or PWD.
  EXPECT_EQ(c.OdbcConnectionString(), "Driver={SQL Server};Server=h;Database=d;Trusted_Connection=Yes");
}

TEST(NativeMssqlConnection, UnreachableServerRaisesTheDriversMessage) {
  // The probe only tells whether a driver named "SQL Server" is registered. If none is, the test
  // is skipped.
  TOdbcConnection probe("Driver={SQL Server};Server=127.0.0.1,1");
  const std::string installed = MessageOf([&] { probe.Open(); });
  if (installed.find("[Driver Manager]Can't open lib") != std::string::npos)
    GTEST_SKIP() << "no ODBC driver is registered as \"SQL Server\": " << installed;
  TNativeConnection c;
  for (const char* p : {"DriverID=MSSQL", "Server=127.0.0.1,1", "Database=master", "User_Name=sa", "Password=x",
                        "LoginTimeout=2"})
    c.Params().Add(p);
  const auto start = std::chrono::steady_clock::now();
  const std::string m = MessageOf([&] { c.Open(); });
  // LoginTimeout=2 keeps the failed connect well under ten seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_THAT(m, HasSubstr("[FreeTDS]"));
  EXPECT_FALSE(c.Connected());
}

TEST(OdbcPostgres, ParametersResultSetsAndInserts) {
  const char* conn_string = std::getenv("WEBDB_PG_CONN");
  // Runs only when a PostgreSQL connection string is supplied, and skips when the server cannot be
  // reached.
  if (conn_string == nullptr || *conn_string == '\0') GTEST_SKIP() << "WEBDB_PG_CONN is not set";
  TOdbcConnection c(conn_string);
  c.ConnectionTimeout = 5;
  try {
    c.Open();
  } catch (const EBackendError& e) {
    GTEST_SKIP() << "PostgreSQL is not reachable: " << e.Message();
  }
  c.ExecSQL("DROP TABLE IF EXISTS webdb_conn_test");
  c.ExecSQL("CREATE TABLE webdb_conn_test (id SERIAL PRIMARY KEY, name VARCHAR(40) NOT NULL, qty INTEGER, "
            "price DOUBLE PRECISION, at TIMESTAMP)");

  auto target = c.CreateQuery();
  target->SetSQL("SELECT * FROM webdb_conn_test WHERE 1=2");
  target->Open();
  c.StartTransaction();
  for (int i = 1; i <= 3; ++i) {
    target->Append();
    target->FieldByName("name").SetAsString("Grüße " + std::to_string(i));
    target->FieldByName("qty").SetAsInteger(i * 10);
    // Only the second row gets a time stamp, and price is never set, so it stays null.
    if (i == 2) target->FieldByName("at").SetAsDateTime(EncodeDateTime(2024, 12, 31, 23, 59, 58));
    target->Post();
  }
  c.Commit();

  auto q = c.CreateQuery();
  q->SetSQL("SELECT id, name, qty, price, at FROM webdb_conn_test WHERE qty >= ? ORDER BY id");
  q->SetParams({Variant(20)});
  q->Open();
  // qty >= 20 keeps rows 2 and 3, and the cursor starts on row 2.
  ASSERT_EQ(q->RecordCount(), 2);
  EXPECT_EQ(q->FieldByName("name").AsString(), "Grüße 2");
  EXPECT_EQ(q->FieldByName("qty").DataType(), TFieldType::ftInteger);
  EXPECT_EQ(q->FieldByName("at").DataType(), TFieldType::ftDateTime);
  EXPECT_DOUBLE_EQ(q->FieldByName("at").AsDateTime(), EncodeDateTime(2024, 12, 31, 23, 59, 58));
  EXPECT_TRUE(q->FieldByName("price").IsNull());

  auto several = c.CreateQuery();
  several->SetSQL("SELECT 1 AS a; SELECT 'two' AS b, 3 AS c");
  several->Open();
  EXPECT_EQ(several->FieldByName("a").AsInteger(), 1);
  ASSERT_TRUE(several->NextRecordset());
  EXPECT_EQ(several->FieldByName("b").AsString(), "two");
  EXPECT_EQ(several->FieldByName("c").AsInteger(), 3);
  // After the last result set NextRecordset returns false, and the fields keep the last set's
  // values.
  EXPECT_FALSE(several->NextRecordset());
  EXPECT_EQ(several->FieldByName("b").AsString(), "two");

  EXPECT_THAT(MessageOf([&] { RowsOf(c, "SELECT * FROM no_such_table"); }), HasSubstr("no_such_table"));
  c.CommandTimeout = 1;  // the shortest limit there is
  // A three-second sleep against a limit of one second must fail with the server's timeout
  // message.
  EXPECT_THAT(MessageOf([&] { RowsOf(c, "SELECT pg_sleep(3)"); }), HasSubstr("statement timeout"));
  // The PostgreSQL driver loses a few bytes when a table goes while a statement prepared on
  // it is still allocated, so the queries go first.
  target.reset();
  q.reset();
  c.ExecSQL("DROP TABLE webdb_conn_test");
}
