// ODBC handle ownership, diagnostics into exceptions, and UTF-8 / UTF-16 conversion.
#include "platform/odbc_api.h"

#include <algorithm>
#include <iterator>

#include "webdb/platform/exceptions.h"

// Required by the reinterpret_casts between SQLWCHAR and char16_t buffers below.
static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "the wide ODBC calls need 16-bit SQLWCHAR");

namespace webdb {

OdbcHandle::OdbcHandle(SQLSMALLINT type, SQLHANDLE parent) : type_(type) {
  const SQLRETURN rc = SQLAllocHandle(type, parent, &handle_);
  if (!SQL_SUCCEEDED(rc)) {
    // Nulled so the destructor frees nothing. With a parent, OdbcCheck throws the parent's
    // diagnostics first: the connection's for a statement, the environment's otherwise.
    handle_ = SQL_NULL_HANDLE;
    if (parent != SQL_NULL_HANDLE) {
      OdbcCheck(rc, type == SQL_HANDLE_STMT ? SQL_HANDLE_DBC : SQL_HANDLE_ENV, parent);
    }
    throw EBackendError("ODBC: cannot allocate a handle");
  }
}

OdbcHandle& OdbcHandle::operator=(OdbcHandle&& other) noexcept {
  if (this != &other) {
    // Frees the handle this object already owns before taking the other's.
    Reset();
    type_ = other.type_;
    handle_ = other.handle_;
    other.handle_ = SQL_NULL_HANDLE;
  }
  return *this;
}

void OdbcHandle::Reset() {
  if (handle_ != SQL_NULL_HANDLE) SQLFreeHandle(type_, handle_);
  handle_ = SQL_NULL_HANDLE;
}

SQLRETURN OdbcCheck(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle) {
  // SQL_SUCCESS_WITH_INFO also passes, and its diagnostics are dropped.
  if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA || rc == SQL_NEED_DATA) return rc;
  if (rc == SQL_INVALID_HANDLE) throw EBackendError("ODBC: invalid handle");
  std::string message;
  std::string first_state;
  int first_native = 0;
  for (SQLSMALLINT i = 1; i <= 64; ++i) {  // drivers report a handful; the cap stops a runaway list
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLWCHAR text[2048];
    SQLSMALLINT len = 0;
    const SQLRETURN d = SQLGetDiagRecW(type, handle, i, state, &native, text,
                                       static_cast<SQLSMALLINT>(std::size(text)), &len);
    if (!SQL_SUCCEEDED(d)) break;
    // len is the full message length and can exceed the buffer when the text was cut; it is
    // clamped to 2047 characters.
    const size_t n = std::min<size_t>(static_cast<size_t>(std::max<SQLSMALLINT>(len, 0)), std::size(text) - 1);
    const std::string line = Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text), n));
    // The substring check also drops a record whose text already appears inside an earlier one.
    if (message.find(line) == std::string::npos) {  // drivers repeat records; keep each text once
      if (!message.empty()) message += '\n';
      message += line;
    }
    if (i == 1) {
      // A SQLSTATE has five characters; the sixth slot is the terminator.
      first_state = Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(state), 5));
      first_native = static_cast<int>(native);
    }
  }
  if (message.empty()) message = "ODBC: the call failed without a diagnostic record";
  throw EBackendError(message, first_state, first_native);
}

// Malformed input becomes U+FFFD. A lead byte without enough bytes left advances by one. A bad
// continuation at offset k advances by k, so that byte is read again as a lead.
std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    char32_t cp = 0xFFFD;
    size_t len = 1;
    if (b < 0x80) {
      cp = b;
    } else if ((b >> 5) == 0x6) {
      len = 2;
    } else if ((b >> 4) == 0xE) {
      len = 3;
    } else if ((b >> 3) == 0x1E) {
      len = 4;
    }
    if (len > 1) {
      if (i + len > s.size()) {
        len = 1;
      } else {
        // 0x7F >> len keeps the lead byte's payload bits: 0x1F, 0x0F or 0x07. For example, "é" (C3
        // A9) gives 0x03 << 6 | 0x29 = 0xE9.
        cp = b & (0x7F >> len);
        for (size_t k = 1; k < len; ++k) {
          const auto c = static_cast<unsigned char>(s[i + k]);
          if ((c & 0xC0) != 0x80) {
            cp = 0xFFFD;
            len = k;
            break;
          }
          cp = (cp << 6) | (c & 0x3F);
        }
      }
    }
    i += len;
    // U+1F600 minus 0x10000 is 0xF600, which splits into 0xD83D and 0xDE00.
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      // Values past 0x10FFFF, which some four-byte sequences produce, become U+FFFD.
      out += static_cast<char16_t>(cp > 0x10FFFF ? 0xFFFD : cp);
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
  std::string out;
  Utf16ToUtf8(s, out);
  return out;
}

void Utf16ToUtf8(std::u16string_view s, std::string& out) {
  out.clear();
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t cp = s[i];
    // A high surrogate followed by a low one is combined; any other surrogate becomes U+FFFD on
    // the next branch.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
}

} // namespace webdb
