// All exception classes of webdb. Every error raised by the layer carries its message text whole.
#pragma once

#include <stdexcept>
#include <string>

namespace webdb {

// Base of every error webdb raises; Message() is the text the user sees.
class Exception : public std::runtime_error {
public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  [[nodiscard]] std::string Message() const { return what(); }
};

// An index, count or length outside the range that is there (also: bytes that end too early).
class EArgumentOutOfRange : public Exception {
public:
  using Exception::Exception;
};

// A text or value that cannot be converted to the kind asked for.
class EConvertError : public Exception {
public:
  using Exception::Exception;
};

// A dataset or field misuse (no such field, wrong state, not open).
class EDatabaseError : public Exception {
public:
  using Exception::Exception;
};

// An error reported by a database back-end (SQLite, ODBC); the back-end's message is kept whole.
class EBackendError : public Exception {
public:
  explicit EBackendError(const std::string& message, std::string state = {}, int native_code = 0)
      : Exception(message), state_(std::move(state)), native_code_(native_code) {}
  [[nodiscard]] const std::string& State() const { return state_; }
  [[nodiscard]] int NativeCode() const { return native_code_; }

private:
  std::string state_;
  int native_code_;
};

// Bytes from a peer or a file that break the format (bad count, length past the end or the
// limit). A kind of out-of-range error, so callers that catch those see it too.
class EProtocolError : public EArgumentOutOfRange {
public:
  using EArgumentOutOfRange::EArgumentOutOfRange;
};

// A network failure: connect refused, peer closed, reset, time-out.
class ESocketError : public Exception {
public:
  using Exception::Exception;
};

// Raises the exception being handled again, of the same class, with `prefix` put before its
// message (say, the row or field it concerns). Exceptions that are not webdb's own go on
// unchanged. Call only from inside a catch handler.
[[noreturn]] inline void RethrowWithPrefix(const std::string& prefix) {
  try {
    throw;
  } catch (const EBackendError& e) {
    throw EBackendError(prefix + e.what(), e.State(), e.NativeCode());
  } catch (const EConvertError& e) {
    throw EConvertError(prefix + e.what());
  } catch (const EArgumentOutOfRange& e) {
    throw EArgumentOutOfRange(prefix + e.what());
  } catch (const EDatabaseError& e) {
    throw EDatabaseError(prefix + e.what());
  } catch (const Exception& e) {
    throw Exception(prefix + e.what());
  }
}

}  // namespace webdb
