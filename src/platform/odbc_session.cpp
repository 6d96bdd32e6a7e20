// Connecting through the ODBC driver manager, transactions by autocommit, and the
// connection-string syntax.
#include "platform/odbc_session.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "webdb/platform/dataset.h"
#include "webdb/platform/exceptions.h"

namespace webdb {
namespace {

// Drops any directory part, then matches the file name's start without regard to case, so
// "/usr/lib/libsqlite3odbc.so" is cut to "libsqlite3odbc.so" and its first 13 characters match
// "libsqlite3odb".
bool IsSqliteDriver(std::string_view driver_file) {
  const size_t slash = driver_file.find_last_of('/');
  if (slash != std::string_view::npos) driver_file.remove_prefix(slash + 1);
  return (driver_file.size() >= 13 && SameText(driver_file.substr(0, 13), "libsqlite3odb")) ||
         (driver_file.size() >= 12 && SameText(driver_file.substr(0, 12), "sqlite3odbc."));
}

// The drivers known to give SQL_C_CHAR text in UTF-8 (the PostgreSQL Unicode driver and the
// SQLite 3 driver pass the database's UTF-8 bytes through). Any other driver's narrow text
// may be in a code page that cannot hold every character, so its text is read as UTF-16.
bool NarrowTextIsUtf8(std::string_view driver_file) {
  const size_t slash = driver_file.find_last_of('/');
  if (slash != std::string_view::npos) driver_file.remove_prefix(slash + 1);
  // Only the bare file name is compared, so a driver named by a full path still matches.
  return SameText(driver_file, "psqlodbcw.so") || IsSqliteDriver(driver_file);
}

// A query that fails leaves its defaults in place: getdata 0, narrow_utf8 and sqlite_affinity
// false.
OdbcSession::Capabilities AskCapabilities(const OdbcHandle& dbc) {
  OdbcSession::Capabilities caps;
  SQLUINTEGER getdata = 0;
  if (SQL_SUCCEEDED(SQLGetInfoW(dbc.Get(), SQL_GETDATA_EXTENSIONS, &getdata, sizeof getdata, nullptr)))
    caps.getdata = getdata;
  SQLWCHAR name[256];
  SQLSMALLINT bytes = 0;
  if (SQL_SUCCEEDED(SQLGetInfoW(dbc.Get(), SQL_DRIVER_NAME, name, sizeof name, &bytes))) {
    // `bytes` counts bytes without the terminator and may exceed the buffer when the name was cut
    // short, so it is clamped to 255 characters; a negative count becomes 0. For example, 24 bytes
    // give 12 characters.
    const size_t chars = std::min<size_t>(static_cast<size_t>(std::max<SQLSMALLINT>(bytes, 0)) / sizeof(SQLWCHAR),
                                          std::size(name) - 1);
    const std::string driver = Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(name), chars));
    caps.narrow_utf8 = NarrowTextIsUtf8(driver);
    caps.sqlite_affinity = IsSqliteDriver(driver);
  }
  return caps;
}

} // namespace

void OdbcSession::Connect(const std::string& connection_string, int login_timeout) {
  // Any earlier connection is ended first, so its holders' statements are released before the
  // handles are replaced.
  Disconnect();
  // Both handles stay in locals until the connect and the capability query succeed, so a throw
  // leaves the members untouched and the session disconnected.
  OdbcHandle env(SQL_HANDLE_ENV, SQL_NULL_HANDLE);
  // ODBC requires the version attribute on the environment before a connection handle is allocated
  // from it.
  OdbcCheck(SQLSetEnvAttr(env.Get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0), env);
  OdbcHandle dbc(SQL_HANDLE_DBC, env.Get());
  // A timeout of 0 or less keeps the driver's default; the attribute must be set before
  // SQLDriverConnectW.
  if (login_timeout > 0) {
    OdbcCheck(SQLSetConnectAttrW(dbc.Get(), SQL_ATTR_LOGIN_TIMEOUT,
                                 reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(login_timeout)), 0),
              dbc);
  }
  std::u16string text = Utf8ToUtf16(connection_string);
  // Receives the completed connection string, which is not used further.
  SQLWCHAR out[1024];
  SQLSMALLINT out_len = 0;
  OdbcCheck(SQLDriverConnectW(dbc.Get(), nullptr, Wide(text), SQL_NTS, out,
                              static_cast<SQLSMALLINT>(std::size(out)), &out_len, SQL_DRIVER_NOPROMPT),
            dbc);
  caps_ = AskCapabilities(dbc);
  env_ = std::move(env);
  dbc_ = std::move(dbc);
  connected_ = true;
  in_transaction_ = false;
  // A new generation marks statements allocated on any earlier connect as stale.
  ++generation_;
}

void OdbcSession::Disconnect() {
  if (!connected_) return;
  holders_.ReleaseAll();
  // Return codes are ignored here, since disconnecting goes ahead whatever the rollback gives.
  if (in_transaction_) SQLEndTran(SQL_HANDLE_DBC, dbc_.Get(), SQL_ROLLBACK);
  SQLDisconnect(dbc_.Get());
  dbc_.Reset();
  env_.Reset();
  connected_ = false;
  in_transaction_ = false;
}

void OdbcSession::StartTransaction() {
  // No nesting: turning autocommit off is the whole transaction.
  if (in_transaction_) throw EDatabaseError("ODBC: a transaction is already active");
  OdbcCheck(SQLSetConnectAttrW(dbc_.Get(), SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF),
                               SQL_IS_UINTEGER),
            dbc_);
  in_transaction_ = true;
}

void OdbcSession::EndTransaction(SQLSMALLINT completion) {
  if (!in_transaction_) throw EDatabaseError("ODBC: no transaction is active");
  // When SQLEndTran throws, in_transaction_ stays true, so Commit or Rollback can be called again.
  OdbcCheck(SQLEndTran(SQL_HANDLE_DBC, dbc_.Get(), completion), dbc_);
  in_transaction_ = false;
  OdbcCheck(SQLSetConnectAttrW(dbc_.Get(), SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON),
                               SQL_IS_UINTEGER),
            dbc_);
}

void OdbcSession::Commit() { EndTransaction(SQL_COMMIT); }
void OdbcSession::Rollback() { EndTransaction(SQL_ROLLBACK); }

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

} // namespace

std::vector<OdbcAttribute> ParseOdbcConnectionString(std::string_view s) {
  std::vector<OdbcAttribute> out;
  size_t i = 0;
  while (i < s.size()) {
    // Whichever of "=" or ";" comes first decides whether this part has a value.
    const size_t eq = s.find_first_of("=;", i);
    if (eq == std::string_view::npos || s[eq] == ';') {  // a part without "=": skipped
      if (eq == std::string_view::npos) break;
      i = eq + 1;
      continue;
    }
    OdbcAttribute a;
    // A key that is blank after trimming drops the whole attribute at the push below.
    a.key = std::string(Trim(s.substr(i, eq - i)));
    i = eq + 1;
    while (i < s.size() && s[i] == ' ') ++i;
    // Only spaces before "{" are skipped. With "PWD={a}}b}", the doubled "}" adds one "}" and the
    // single one closes, giving "a}b"; an unclosed brace takes the rest of the string.
    if (i < s.size() && s[i] == '{') {
      ++i;
      while (i < s.size()) {
        if (s[i] == '}') {
          if (i + 1 < s.size() && s[i + 1] == '}') {
            a.value += '}';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        a.value += s[i++];
      }
      // Anything between the closing brace and the next ";" is discarded.
      const size_t end = s.find(';', i);
      i = end == std::string_view::npos ? s.size() : end + 1;
    } else {
      const size_t end = s.find(';', i);
      const size_t stop = end == std::string_view::npos ? s.size() : end;
      a.value = std::string(Trim(s.substr(i, stop - i)));
      i = end == std::string_view::npos ? s.size() : end + 1;
    }
    // Duplicate keys are all kept, in their order in the string.
    if (!a.key.empty()) out.push_back(std::move(a));
  }
  return out;
}

// Every "}" is doubled, so "a}b" becomes "{a}}b}", which the parser reads back as "a}b".
std::string OdbcBraced(std::string_view value) {
  std::string out = "{";
  for (const char c : value) {
    out += c;
    if (c == '}') out += '}';
  }
  return out + "}";
}

std::string OdbcValue(std::string_view value) {
  // An empty value has no first or last character and is returned empty, without braces; "x;y"
  // becomes "{x;y}".
  const bool brace = value.find_first_of(";{}") != std::string_view::npos ||
                     (!value.empty() && (value.front() == ' ' || value.back() == ' '));
  return brace ? OdbcBraced(value) : std::string(value);
}

std::string FormatOdbcConnectionString(const std::vector<OdbcAttribute>& attributes) {
  std::string out;
  for (const OdbcAttribute& a : attributes) {
    if (!out.empty()) out += ';';
    // A Driver value is always braced; every other key goes through OdbcValue. Keys are written as
    // given, joined by ";".
    out += a.key + "=" + (SameText(a.key, "Driver") ? OdbcBraced(a.value) : OdbcValue(a.value));
  }
  return out;
}

} // namespace webdb
