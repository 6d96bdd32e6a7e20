// The PostgreSQL server of the integration tests: its ODBC connection string (WEBDB_PG_CONN)
// and a skip with the reason when it cannot be reached, so such a test never passes silently.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace webdb::test {

// The connection string in WEBDB_PG_CONN when the server it names accepts a TCP connection
// (Server/Servername and Port keys; localhost:5432 when absent). Otherwise nullopt, and
// *why_not, when given, says why.
std::optional<std::string> PgConnectionString(std::string* why_not = nullptr);

}  // namespace webdb::test

// Stores the connection string in `out` (a std::string), or skips the current test with the
// reason. Use it in a test body or a fixture's SetUp, where GTEST_SKIP ends the test:
//   std::string conn;
//   WEBDB_REQUIRE_PG(conn);
#define WEBDB_REQUIRE_PG(out)                                                                     \
  if (std::string webdb_pg_why_,                                                                  \
      webdb_pg_conn_ = ::webdb::test::PgConnectionString(&webdb_pg_why_).value_or(std::string()); \
      webdb_pg_conn_.empty()) {                                                                   \
    GTEST_SKIP() << webdb_pg_why_;                                                                \
  } else                                                                                          \
    (out) = std::move(webdb_pg_conn_)
