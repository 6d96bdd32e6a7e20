// Handle kinds, the factories' connection parameters, CSPValue and GetAppName.
#include <gtest/gtest.h>

#include "db_fixture.h"
#include "webdb/db/tdb.h"
#include "webdb/platform/application.h"

namespace webdb {
namespace {

using testing::TempDir;

TEST(TDBKinds, EachHandleKindAnswersTheKindTests) {
  // Every row of the table below is one handle kind, and each kind test is checked against it.
  TOdbcConnection odbc("Driver=SQLite3;Database=:memory:;");
  // The native connections differ only in their DriverID parameter, so that parameter is what
  // turns one into SQLite, SQL Server or tUnknown.
  TNativeConnection sqlite, mssql, other;
  sqlite.Params().Add("DriverID=SQLite");
  mssql.Params().Add("DriverID=MSSQL");
  other.Params().Add("DriverID=PG");
  // A plain TObject can be wrapped in a handle but is not a connection, so it is expected to
  // answer every kind test like an empty TDB.
  TObject not_a_connection;

  // Each row holds a handle and the expected DBType, IsCustomConnection, IsSQLite and IsSqlServer
  // answers.
  struct Case {
    const char* name;
    TDB handle;
    TDBType type;
    bool custom, is_sqlite, is_mssql;
  };
  // The ODBC row expects tSQLServer and IsSqlServer even though its string names a SQLite driver,
  // so the kind follows the connection class, not its string. A DriverID of PG still counts as a
  // custom connection, but its type is tUnknown.
  const Case cases[] = {
      {"odbc", TDB(&odbc), TDBType::tSQLServer, true, false, true},
      {"native sqlite", TDB(&sqlite), TDBType::tSQLite, true, true, false},
      {"native mssql", TDB(&mssql), TDBType::tSQLServer, true, false, true},
      {"native other", TDB(&other), TDBType::tUnknown, true, false, false},
      {"not a connection", TDB(&not_a_connection), TDBType::tUnknown, false, false, false},
      {"empty", TDB(), TDBType::tUnknown, false, false, false},
  };
  for (const Case& c : cases) {
    // SCOPED_TRACE adds the row name to any failure in this pass, so a failing row can be
    // identified.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.handle.DBType(), c.type);
    EXPECT_EQ(c.handle.IsCustomConnection(), c.custom);
    EXPECT_EQ(c.handle.IsSQLite(), c.is_sqlite);
    EXPECT_EQ(c.handle.IsSqlServer(), c.is_mssql);
  }
}

// Returns the parameters in the order they were added; the tests below compare whole vectors, so
// both the order and the count of the parameters matter.
std::vector<std::string> ParamsOf(TDB h) { return dynamic_cast<TNativeConnection*>(h.Object())->Params().Items(); }

TEST(TDBFactories, SQLiteConnParametersInOrderWithPasswordRules) {
  // Every SQLite connection gets these six parameters, in this order.
  const std::vector<std::string> base = {"DriverID=SQLite", "Database=/x/a.db", "SharedCache=False",
                                         "LockingMode=Normal", "Synchronous=Normal", "CharacterSet=UTF16"};
  // The password is empty, so no Password or NewPassword entry is added, whatever the new password
  // holds.
  TDB plain = TDB::CreateSQLiteConn("/x/a.db", "", std::string(1, '\0'));
  EXPECT_EQ(ParamsOf(plain), base);
  // The factory hands the connection to the Application, which owns it until TDB::Free.
  EXPECT_TRUE(Application::Instance().Owns(plain.Object()));
  // The factory sets up the connection but does not open it.
  EXPECT_FALSE(dynamic_cast<TCustomConnection*>(plain.Object())->Connected());

  auto with = base;
  // When a password is given, Password and then NewPassword are appended, and NewPassword is still
  // added when it is empty.
  with.push_back("Password=pw");
  with.push_back("NewPassword=");
  EXPECT_EQ(ParamsOf(TDB::CreateSQLiteConn("/x/a.db", "pw", "")), with);
  with.back() = "NewPassword=new";
  EXPECT_EQ(ParamsOf(TDB::CreateSQLiteConn("/x/a.db", "pw", "new")), with);

  // Free returns true after it releases an object the Application owns; for an empty handle it
  // returns false.
  EXPECT_TRUE(TDB::Free(plain));
  EXPECT_FALSE(Application::Instance().Owns(plain.Object()));
  EXPECT_FALSE(TDB::Free(TDB()));
}

TEST(TDBFactories, SQLServerConnParametersAuthenticationAndApplicationName) {
  // The driver name is set to some other value first, to show that CreateSQLServerConn writes it
  // again.
  SetMSSQLOdbcDriver("something else");
  // This call uses SQL authentication with an empty user and password, an application name that is
  // all blanks, and encryption on. A blank name falls back to GetAppName, which gives test_db.
  TDB sql_auth = TDB::CreateSQLServerConn("srv\\inst", "db1", false, "", "", "  ", true);
  EXPECT_EQ(MSSQLOdbcDriver(), "SQL Server");  // set again on every call
  // MetaDefCatalog repeats the database name, and User_Name and Password come last even when they
  // are empty.
  EXPECT_EQ(ParamsOf(sql_auth),
            (std::vector<std::string>{"DriverID=MSSQL", "Server=srv\\inst", "Database=db1", "MetaDefSchema=dbo",
                                      "MetaDefCatalog=db1", "CharacterSet=UTF16", "ApplicationName=test_db",
                                      "Encrypt=Yes", "User_Name=", "Password="}));
  EXPECT_FALSE(dynamic_cast<TNativeConnection*>(sql_auth.Object())->LoginPrompt);
  EXPECT_TRUE(sql_auth.IsSqlServer());

  // With OS authentication the user "u" and password "p" do not appear in the parameters. The
  // application name is kept with its spaces, and with encryption off no Encrypt entry is added.
  TDB os_auth = TDB::CreateSQLServerConn("srv", "db2", true, "u", "p", " My App ", false);
  EXPECT_EQ(ParamsOf(os_auth),
            (std::vector<std::string>{"DriverID=MSSQL", "Server=srv", "Database=db2", "MetaDefSchema=dbo",
                                      "MetaDefCatalog=db2", "CharacterSet=UTF16", "ApplicationName= My App ",
                                      "OSAuthent=Yes"}));
  // Both connections are freed so the Application keeps neither after the test.
  TDB::Free(sql_auth);
  TDB::Free(os_auth);
}

TEST(TDBFactories, GetAppNameIsTheProgramFileName) { EXPECT_EQ(GetAppName(), "test_db"); }

// The third argument of CSPValue strips the double quotes around a value, as the two Initial
// Catalog rows show.
TEST(CSPValue, FindsPropertiesByNameAtTheStartOfAProperty) {
  const std::string cs = "Provider=SQLOLEDB.1;Data Source = x;User ID=Sa;NewPassword=n1;Password=Secret Word;"
                         "Initial Catalog=\"My DB\";Quoted=\"a;b\"; Extended=yes";
  struct Case {
    const char* name;
    bool del;
    const char* want;
  } cases[] = {
      {"user id", false, "Sa"},               // letter case of the name ignored, of the value kept
      {"USER ID=", false, "Sa"},              // trailing "=" accepted
      {"  Provider  ", false, "SQLOLEDB.1"},  // name trimmed
      {"Password", false, "Secret Word"},     // not found inside NewPassword
      {"NewPassword", false, "n1"},
      {"Initial Catalog", true, "My DB"},
      {"Initial Catalog", false, "\"My DB\""},
      {"Quoted", true, "\"a"},                // cut at ";": the closing quote is gone
      {"Extended", false, "yes"},             // after ";" and a blank
      {"Data Source", false, ""},             // a blank before "=" in the string
      {"Missing", false, ""},
      {"", false, ""},
      {"   ", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CSPValue(cs, c.name, c.del), c.want);
  }
  // The last property is found even with no ";" after it.
  EXPECT_EQ(CSPValue("Database=last", "database", false), "last");
  // "b" does not match the end of "ab", because a name must begin a property, at the start of the
  // string or after ";".
  EXPECT_EQ(CSPValue("x=1;ab=2;b=3", "b", false), "3");
}

}  // namespace
}  // namespace webdb
