// PgConnectionString: reads WEBDB_PG_CONN and checks with a plain TCP connect that the server it
// names is listening, so that tests can skip with a reason instead of failing on a missing server.
#include "support/pg.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace webdb::test {
namespace {

// Its whole value is what PgConnectionString returns once the server answers; the keys inside it
// are only read to find host and port.
constexpr const char* kVariable = "WEBDB_PG_CONN";
// The time-out applies to each resolved address separately, so a host that resolves to two silent
// addresses can take about 4 s to fail.
constexpr int kConnectTimeoutMs = 2000;

// Case folding covers ASCII letters only, so "SERVER" matches "Server"; any other byte must be
// equal.
bool SameKey(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z')
      x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z')
      y = static_cast<char>(y - 'A' + 'a');
    if (x != y)
      return false;
  }
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

// Value of `key` in an ODBC connection string ("k=v;k={v;with;semicolons}"), or "" when absent.
// Inside braces "}}" stands for one "}".
std::string OdbcValue(std::string_view conn, std::string_view key) {
  size_t pos = 0;
  // Each pass consumes one "name=value" pair and leaves pos just past its ';'; a trailing piece
  // with no '=' ends the scan.
  while (pos < conn.size()) {
    size_t eq = conn.find('=', pos);
    if (eq == std::string_view::npos)
      break;
    std::string_view name = Trim(conn.substr(pos, eq - pos));
    std::string value;
    size_t i = eq + 1;
    // Only spaces are skipped here, so " {a;b}" is still read as a braced value.
    while (i < conn.size() && conn[i] == ' ')
      ++i;
    if (i < conn.size() && conn[i] == '{') {
      for (++i; i < conn.size(); ++i) {
        if (conn[i] == '}') {
          // A doubled brace is kept as one, e.g. "{a}}b}" gives "a}b".
          if (i + 1 < conn.size() && conn[i + 1] == '}') {
            value += '}';
            ++i;
          } else {
            // The closing brace ends the value; any text between it and the next ';' is skipped by
            // the find below.
            ++i;
            break;
          }
        } else {
          value += conn[i];
        }
      }
      // With no closing brace the loop runs to the end, and the value is everything after '{'.
      size_t end = conn.find(';', i);
      pos = end == std::string_view::npos ? conn.size() : end + 1;
    } else {
      size_t end = conn.find(';', i);
      if (end == std::string_view::npos)
        end = conn.size();
      // Unbraced values are trimmed, e.g. "Port = 5433 ;" gives "5433".
      value = std::string(Trim(conn.substr(i, end - i)));
      pos = end + 1;
    }
    // The first pair whose key matches wins; later duplicates are never reached.
    if (SameKey(name, key))
      return value;
  }
  // An explicit empty value also yields "", so callers cannot tell it from an absent key.
  return {};
}

// Owns one socket descriptor.
class Socket {
public:
  // fd may be negative when socket() failed; the destructor then closes nothing.
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  [[nodiscard]] int Fd() const { return fd_; }

private:
  int fd_;
};

// Owns the result list of getaddrinfo.
class AddressList {
public:
  AddressList() = default;
  ~AddressList() {
    if (list_ != nullptr)
      ::freeaddrinfo(list_);
  }
  AddressList(const AddressList&) = delete;
  AddressList& operator=(const AddressList&) = delete;
  addrinfo** Out() { return &list_; }
  [[nodiscard]] const addrinfo* First() const { return list_; }

private:
  addrinfo* list_ = nullptr;
};

// Empty when some address of host:port accepts a TCP connection within the time-out; otherwise
// the reason it did not.
std::string TryConnect(const std::string& host, const std::string& port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  AddressList addresses;
  if (int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, addresses.Out()); rc != 0) {
    return std::string("cannot resolve: ") + ::gai_strerror(rc);
  }
  std::string error = "no address";
  for (const addrinfo* a = addresses.First(); a != nullptr; a = a->ai_next) {
    // Non-blocking so that connect returns EINPROGRESS instead of waiting for the system's own
    // time-out; poll below bounds the wait.
    Socket s(::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol));
    if (s.Fd() < 0) {
      error = std::strerror(errno);
      continue;
    }
    if (::connect(s.Fd(), a->ai_addr, a->ai_addrlen) == 0)
      return {};
    if (errno != EINPROGRESS) {
      error = std::strerror(errno);
      continue;
    }
    // The socket becomes writable when the connect attempt finishes, whether it succeeded or not;
    // SO_ERROR tells which.
    pollfd p{s.Fd(), POLLOUT, 0};
    int ready = ::poll(&p, 1, kConnectTimeoutMs);
    if (ready == 0) {
      error = "no answer within " + std::to_string(kConnectTimeoutMs) + " ms";
      continue;
    }
    int so_error = 0;
    socklen_t len = sizeof so_error;
    if (ready < 0 || ::getsockopt(s.Fd(), SOL_SOCKET, SO_ERROR, &so_error, &len) != 0) {
      error = std::strerror(errno);
      continue;
    }
    if (so_error == 0)
      return {};
    error = std::strerror(so_error);
  }
  // Only the reason from the last address tried is reported.
  return error;
}

}  // namespace

std::optional<std::string> PgConnectionString(std::string* why_not) {
  auto fail = [why_not](std::string reason) -> std::optional<std::string> {
    if (why_not != nullptr)
      *why_not = std::move(reason);
    return std::nullopt;
  };
  const char* value = std::getenv(kVariable);
  if (value == nullptr || *value == '\0') {
    return fail(std::string(kVariable) +
                " is not set: no PostgreSQL server to test against (scripts/pg.sh start, then "
                "eval \"$(scripts/pg.sh env)\")");
  }
  std::string conn = value;
  // Server takes precedence over Servername, e.g. "Servername=db;Port=5433" gives db:5433.
  std::string host = OdbcValue(conn, "Server");
  if (host.empty())
    host = OdbcValue(conn, "Servername");
  if (host.empty())
    host = "localhost";
  std::string port = OdbcValue(conn, "Port");
  if (port.empty())
    port = "5432";
  // Only TCP reachability is checked; credentials and database name are not.
  if (std::string error = TryConnect(host, port); !error.empty()) {
    return fail("PostgreSQL server " + host + ":" + port + " named by " + kVariable +
                " is not reachable: " + error);
  }
  return conn;
}

}  // namespace webdb::test
