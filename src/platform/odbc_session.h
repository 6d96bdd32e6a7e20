// One ODBC connection (environment and connection handles) with its transaction state,
// shared by the ODBC connection-string connection and the native SQL Server connection.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/connection_internal.h"
#include "platform/odbc_api.h"

namespace webdb {

// Not thread-safe by itself: the connection that owns it holds its lock around every use,
// so its handles, transaction state and holders are touched by one thread at a time.
class OdbcSession {
public:
  // Connects with SQLDriverConnect, never prompting. `login_timeout` in seconds, 0 = the
  // driver's default. Raises the driver manager's or the driver's message.
  void Connect(const std::string& connection_string, int login_timeout);
  // Releases every registered holder's statements, then disconnects.
  void Disconnect();
  [[nodiscard]] bool Connected() const { return connected_; }
  [[nodiscard]] const OdbcHandle& Dbc() const { return dbc_; }
  // Counts connects, so that a statement allocated on an earlier connect is recognised.
  [[nodiscard]] uint64_t Generation() const { return generation_; }

  // Transactions switch autocommit off until Commit or Rollback ends them.
  void StartTransaction();
  void Commit();
  void Rollback();
  [[nodiscard]] bool InTransaction() const { return in_transaction_; }

  [[nodiscard]] HandleHolders& Holders() { return holders_; }
  int CommandTimeout = 0;  // seconds for each statement; 0 = no limit

  // What the connected driver offers result readers (asked once per connect).
  // `getdata`: its SQL_GETDATA_EXTENSIONS bits (which cells SQLGetData may read besides
  // unbound ones after the last bound column). `narrow_utf8`: the driver hands text bound
  // as SQL_C_CHAR over in UTF-8 whatever the process locale, so it needs no UTF-16 trip.
  struct Capabilities {
    SQLUINTEGER getdata = 0;
    bool narrow_utf8 = false;
    // The driver reads SQLite files, whose columns hold values of any kind: a column's
    // declared type name gives only its affinity, by SQLite's own rules.
    bool sqlite_affinity = false;
  };
  [[nodiscard]] const Capabilities& Caps() const { return caps_; }

private:
  void EndTransaction(SQLSMALLINT completion);

  OdbcHandle env_;
  OdbcHandle dbc_;
  bool connected_ = false;
  bool in_transaction_ = false;
  uint64_t generation_ = 0;
  Capabilities caps_;
  HandleHolders holders_;
};

// Parsing and editing "Key=Value;…" ODBC connection strings ({…} braces a value that
// holds ";" or braces; "}}" inside braces is one "}").
struct OdbcAttribute {
  std::string key;
  std::string value;  // braces removed
};
std::vector<OdbcAttribute> ParseOdbcConnectionString(std::string_view s);
std::string FormatOdbcConnectionString(const std::vector<OdbcAttribute>& attributes);
// `value` braced when ODBC needs it (";", braces, blanks at either end, "=" in a driver name).
std::string OdbcValue(std::string_view value);
std::string OdbcBraced(std::string_view value);  // always braced, "}" doubled

} // namespace webdb
