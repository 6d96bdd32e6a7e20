// ODBC handles with RAII, the one function that turns ODBC failures into exceptions, and
// UTF-8 / UTF-16 conversion for the wide ODBC calls.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <string>
#include <string_view>

namespace webdb {

// Owns one ODBC handle (environment, connection or statement) and frees it.
class OdbcHandle {
public:
  OdbcHandle() = default;
  // Allocates a handle of `type` under `parent` (SQL_NULL_HANDLE for an environment).
  OdbcHandle(SQLSMALLINT type, SQLHANDLE parent);
  OdbcHandle(OdbcHandle&& other) noexcept : type_(other.type_), handle_(other.handle_) { other.handle_ = SQL_NULL_HANDLE; }
  OdbcHandle& operator=(OdbcHandle&& other) noexcept;
  OdbcHandle(const OdbcHandle&) = delete;
  OdbcHandle& operator=(const OdbcHandle&) = delete;
  ~OdbcHandle() { Reset(); }

  void Reset();
  [[nodiscard]] SQLHANDLE Get() const { return handle_; }
  [[nodiscard]] SQLSMALLINT Type() const { return type_; }
  explicit operator bool() const { return handle_ != SQL_NULL_HANDLE; }

private:
  SQLSMALLINT type_ = 0;
  SQLHANDLE handle_ = SQL_NULL_HANDLE;
};

// Returns `rc` when it is a success, SQL_NO_DATA or SQL_NEED_DATA; otherwise raises
// EBackendError with every diagnostic record of the handle (messages joined by line breaks,
// the first record's SQLSTATE and native code kept).
SQLRETURN OdbcCheck(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle);
inline SQLRETURN OdbcCheck(SQLRETURN rc, const OdbcHandle& h) { return OdbcCheck(rc, h.Type(), h.Get()); }

std::u16string Utf8ToUtf16(std::string_view s);
std::string Utf16ToUtf8(std::u16string_view s);
void Utf16ToUtf8(std::u16string_view s, std::string& out);  // replaces out, reusing its buffer
inline SQLWCHAR* Wide(std::u16string& s) { return reinterpret_cast<SQLWCHAR*>(s.data()); }

} // namespace webdb
