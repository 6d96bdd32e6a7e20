// The listening socket: bind, listen, accept with a time-out.
#include "webdb/platform/tcp_listener.h"

#include <cerrno>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/tcp_socket.h"
#include "webdb/platform/exceptions.h"

namespace webdb {

TTCPListener::~TTCPListener() { Close(); }

void TTCPListener::Listen(const std::string& host, uint16_t port, TIPVersion version) {
  // Closing first lets a second Listen replace the previous socket instead of leaking it.
  Close();
  const std::string where = (host.empty() ? "*" : host) + ":" + std::to_string(port);
  addrinfo hints{};
  hints.ai_family = version == TIPVersion::Id_IPv6 ? AF_INET6 : AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  // AI_NUMERICSERV skips a service-name lookup, because the port is always given as digits.
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;  // an empty host listens on every address
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (rc != 0) throw ESocketError("Could not resolve " + where + ": " + ::gai_strerror(rc));
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);

  // Only the first resolved address is used. If any later step throws, SocketFd closes the socket.
  tcp::SocketFd fd(::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol));
  if (fd.Get() < 0) tcp::RaiseErrno("Could not create a socket for " + where, errno);
  // SO_REUSEADDR lets the port be bound again while old connections on it linger in TIME_WAIT.
  int one = 1;
  ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd.Get(), found->ai_addr, found->ai_addrlen) != 0) tcp::RaiseErrno("Could not bind " + where, errno);
  if (::listen(fd.Get(), SOMAXCONN) != 0) tcp::RaiseErrno("Could not listen on " + where, errno);
  // Port 0 lets the system pick a free port. getsockname reads back the port actually bound, and
  // it is stored in port_.
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  ::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port
                                            : reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  // fd_ is set only after bind and listen have both succeeded, so a failed Listen leaves the
  // listener closed.
  fd_ = fd.Release();
}

std::unique_ptr<TIOHandler> TTCPListener::Accept(int timeout_ms) {
  if (fd_ < 0) throw ESocketError("Accept: not listening.");
  pollfd p{fd_, POLLIN, 0};
  int r;
  // poll's own rules apply to timeout_ms: a negative value waits without limit, and 0 returns at
  // once.
  do r = ::poll(&p, 1, timeout_ms); while (r < 0 && errno == EINTR);
  if (r < 0) tcp::RaiseErrno("Accept", errno);
  // A null result means no client arrived within the time-out, which is not an error.
  if (r == 0) return nullptr;
  const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (c < 0) tcp::RaiseErrno("Accept", errno);
  return std::make_unique<TIOHandler>(tcp::MakeSocketTransport(c));
}

void TTCPListener::Close() {
  // Close can be called repeatedly. It also clears port_, so a closed listener reports port 0.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  port_ = 0;
}

} // namespace webdb
