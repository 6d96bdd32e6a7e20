// The listening socket: bind, listen, accept with a time-out.
#include "webdb/platform/tcp_listener.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/tcp_socket.h"
#include "webdb/platform/exceptions.h"

namespace webdb {

TTCPListener::~TTCPListener() { Close(); }

void TTCPListener::Listen(const std::string& host, uint16_t port, TIPVersion version) {
  Close();
  const bool v6 = version == TIPVersion::Id_IPv6;
  const std::string where = host + ":" + std::to_string(port);
  tcp::SocketFd fd(::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.Get() < 0) tcp::RaiseErrno("Could not create a socket for " + where, errno);
  int one = 1;
  ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);

  sockaddr_storage addr{};
  socklen_t len;
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    if (::inet_pton(AF_INET6, host.c_str(), &a->sin6_addr) != 1)
      throw ESocketError("Not an IPv6 address: " + host);
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&addr);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    if (::inet_pton(AF_INET, host.c_str(), &a->sin_addr) != 1) throw ESocketError("Not an IPv4 address: " + host);
    len = sizeof *a;
  }
  if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&addr), len) != 0)
    tcp::RaiseErrno("Could not bind " + where, errno);
  if (::listen(fd.Get(), SOMAXCONN) != 0) tcp::RaiseErrno("Could not listen on " + where, errno);
  len = sizeof addr;
  ::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port : reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  fd_ = fd.Release();
}

std::unique_ptr<TIOHandler> TTCPListener::Accept(int timeout_ms) {
  if (fd_ < 0) throw ESocketError("Accept: not listening.");
  pollfd p{fd_, POLLIN, 0};
  int r;
  do r = ::poll(&p, 1, timeout_ms); while (r < 0 && errno == EINTR);
  if (r < 0) tcp::RaiseErrno("Accept", errno);
  if (r == 0) return nullptr;
  const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (c < 0) tcp::RaiseErrno("Accept", errno);
  return std::make_unique<TIOHandler>(tcp::MakeSocketTransport(c));
}

void TTCPListener::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  port_ = 0;
}

} // namespace webdb
