// Shared fixture of the db tests: a temporary directory and SQLite handles on files in it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "webdb/db/tdb.h"

namespace webdb::testing {

using TempDir = webdb::test::TempDir;

// A SQLite handle on a new file; freed (through the application object) at the end.
class SQLiteTest : public ::testing::Test {
protected:
  void SetUp() override { db = TDB::CreateSQLiteConn(dir.File("test.db")); }
  void TearDown() override { TDB::Free(db); }
  TCustomConnection& Conn() { return *dynamic_cast<TCustomConnection*>(db.Object()); }
  // The single value of a one-row, one-column query.
  Variant Scalar(const std::string& sql) { return db.GetSQLResult(TStrArray{}, sql).at(0); }

  TempDir dir;
  TDB db;
};

// Text form of values ("NULL" for null), so that results compare whatever integer or text
// kind a back-end reports.
inline std::vector<std::string> Texts(const TValues& values) {
  std::vector<std::string> out;
  for (const Variant& v : values) out.push_back(v.IsNull() ? "NULL" : v.AsString());
  return out;
}
using Strings = std::vector<std::string>;

// An ODBC connection through the SQLite ODBC driver, on a file of its own.
inline std::string SQLiteOdbcString(const std::string& file) { return "Driver=SQLite3;Database=" + file + ";"; }

} // namespace webdb::testing
