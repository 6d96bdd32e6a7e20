// Opening the database a subcommand names.
#include "target.h"

#include <cctype>
#include <string_view>
#include <vector>

#include "webdb/platform/exceptions.h"

namespace webdb::cli {

namespace {

// Whether text holds nothing but blanks.
bool IsBlankText(const std::string& text) {
  // Any byte at or below the space (control bytes, blanks) counts as blank; bytes above 0x7F count
  // as text.
  for (const char c : text)
    if (static_cast<unsigned char>(c) > ' ')
      return false;
  return true;
}

// Characters allowed after the first letter of a key in IsOdbcConnectionString.
bool IsKeyChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == ' ' || c == '_' || c == '-' ||
         c == '.';
}

// The values of the password keys ("PWD", "Password") of a connection string.
std::vector<std::string> Secrets(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  // Walks the key=value pieces in order; e.g. "Uid=u;PWD={a;b}}c};X=1" yields the single value
  // "a;b}}c".
  while (i < s.size()) {
    const size_t eq = s.find_first_of("=;", i);
    if (eq == std::string_view::npos)
      break;
    // A ';' met before any '=' ends a piece with no value, which is skipped.
    if (s[eq] == ';') {
      i = eq + 1;
      continue;
    }
    std::string key;
    // Blanks are dropped and letters lowered, so " PWD " and "pwd" match alike.
    for (char c : s.substr(i, eq - i))
      if (c != ' ')
        key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    size_t v = eq + 1;
    while (v < s.size() && s[v] == ' ')
      ++v;
    size_t end;
    std::string value;
    // A braced value may hold ';'. A doubled "}}" does not close it and stays doubled in the
    // value, and an unclosed brace runs to the end of the text.
    if (v < s.size() && s[v] == '{') {
      end = s.find('}', v + 1);
      while (end != std::string_view::npos && end + 1 < s.size() && s[end + 1] == '}')
        end = s.find('}', end + 2);
      if (end == std::string_view::npos)
        end = s.size();
      value = std::string(s.substr(v + 1, end - v - 1));
      // After a braced value, the next piece starts after the next ';', whatever lies between.
      end = s.find(';', end);
    } else {
      end = s.find(';', v);
      value = std::string(s.substr(v, (end == std::string_view::npos ? s.size() : end) - v));
    }
    // Empty values are not collected, so masking never searches for an empty text.
    if ((key == "pwd" || key == "password") && !value.empty())
      out.push_back(value);
    if (end == std::string_view::npos)
      break;
    i = end + 1;
  }
  return out;
}

}  // namespace

// Replaces each secret everywhere in the message; with "PWD=s3" the message "login s3 failed"
// becomes "login *** failed".
std::string MaskSecrets(std::string message, const std::string& connection_string) {
  for (const std::string& secret : Secrets(connection_string))
    for (size_t at = message.find(secret); at != std::string::npos;
         at = message.find(secret, at + 3))
      message.replace(at, secret.size(), "***");
  return message;
}

bool ParseRemoteTarget(const std::string& text, RemoteTarget& out) {
  constexpr std::string_view kScheme = "webdb://";
  if (!text.starts_with(kScheme))
    return false;
  // refuse always throws; its bool type only lets call sites write "return refuse(...)".
  const auto refuse = [&](const std::string& why) -> bool {
    throw Exception("Remote target " + text + ": " + why +
                    " (write webdb://HOST[:PORT]/NAME)");
  };
  std::string_view rest = std::string_view(text).substr(kScheme.size());
  const size_t slash = rest.find('/');
  if (slash == std::string_view::npos || slash + 1 == rest.size())
    return refuse("no database name");
  std::string_view authority = rest.substr(0, slash);
  // The name is everything after the first slash, any further slashes included.
  out.name = std::string(rest.substr(slash + 1));
  std::string_view port;
  bool port_given = false;
  // "[::1]:7000" gives host "::1" and port "7000"; "[::1]" gives no port.
  if (authority.starts_with('[')) {  // [IPv6]:PORT
    const size_t close = authority.find(']');
    if (close == std::string_view::npos)
      return refuse("an IPv6 address needs its closing ]");
    out.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && !after.starts_with(':'))
      return refuse("text after the host");
    port_given = !after.empty();
    port = port_given ? after.substr(1) : after;
  } else {
    // The last colon splits host from port: "h:7000" gives "h" and "7000". With no colon,
    // substr(0, npos) takes the whole authority as the host.
    const size_t colon = authority.rfind(':');
    out.host = std::string(authority.substr(0, colon));
    port_given = colon != std::string_view::npos;
    if (port_given)
      port = authority.substr(colon + 1);
  }
  if (out.host.empty())
    return refuse("no host");
  out.port = 0;
  if (port_given) {
    uint32_t value = 0;
    // The value is checked after every digit, so a long number is refused before it can overflow:
    // "70000" fails at its fifth digit.
    for (const char c : port) {
      if (!std::isdigit(static_cast<unsigned char>(c)) ||
          (value = value * 10 + static_cast<uint32_t>(c - '0')) > 65535)
        return refuse("the port must be a number from 1 to 65535");
    }
    // "h:" (empty port) and "h:0" are refused; without a port, port stays 0.
    if (port.empty() || value == 0)
      return refuse("the port must be a number from 1 to 65535");
    out.port = static_cast<uint16_t>(value);
  }
  return true;
}

// Leading whitespace is skipped. "DSN=x" passes, "./a=b.db" fails because '.' is not a letter, and
// "C:/a=b" fails at ':' before reaching '='.
bool IsOdbcConnectionString(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
    ++i;
  if (i == text.size() || !std::isalpha(static_cast<unsigned char>(text[i])))
    return false;
  while (i < text.size() && IsKeyChar(text[i]))
    ++i;
  return i < text.size() && text[i] == '=';
}

Target::Target(const std::string& target, bool open) {
  RemoteTarget where;
  if (ParseRemoteTarget(target, where)) {
    remote_ = true;
    remote_sqlite_ = true;
    handle_ = TDB::CreateSQLiteConn(where.host, where.port, where.name);
  } else if (IsOdbcConnectionString(target) &&
             !IsBlankText(CSPValue(target, "Host", true))) {
    remote_ = true;
    handle_ = TDB::CreateSQLServerConn(target);
  }
  if (remote_) {
    // A remote handle that was not made raises with TDB::Error, its passwords masked.
    if (!handle_)
      throw Exception("Cannot connect: " + MaskSecrets(TDB::Error, target));
    return;
  }
  // ODBC strings get a connection owned by odbc_ and wrapped in a TDB handle; any other text is
  // taken as a SQLite file path.
  if (IsOdbcConnectionString(target)) {
    odbc_ = std::make_unique<TOdbcConnection>(target);
    handle_ = TDB(odbc_.get());
  } else {
    handle_ = TDB::CreateSQLiteConn(target);
  }
  auto* conn = dynamic_cast<TCustomConnection*>(handle_.Object());
  // Without open, or when the handle's object is no TCustomConnection, connecting is left to first
  // use.
  if (!open || !conn) return;
  try {
    conn->Open();
  } catch (...) {
    // A throwing constructor never runs the destructor, so the SQLite handle is freed here before
    // the original exception is rethrown unchanged.
    if (!odbc_) {
      TDB::Free(handle_);
      throw;
    }
    // A driver may quote the connection string back: its password never reaches the output.
    try {
      // Rethrown only to be caught as std::exception; exceptions of other types propagate as they
      // are.
      throw;
    } catch (const std::exception& e) {
      throw Exception("Cannot connect: " + MaskSecrets(e.what(), target));
    }
  }
}

Target::~Target() {
  // A remote handle frees its client, and a SQLite handle is freed. An ODBC handle needs nothing
  // here because odbc_ owns its connection.
  if (remote_)
    TDB::FreeClient(handle_);
  else if (!odbc_)
    TDB::Free(handle_);
}

} // namespace webdb::cli
