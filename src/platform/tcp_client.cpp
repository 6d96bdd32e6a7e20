// The TCP client: name resolution, connect with a time-out, disconnect with notifications.
#include "webdb/platform/tcp_client.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/tcp_socket.h"
#include "webdb/platform/exceptions.h"

namespace webdb {
namespace {

// Connects fd to addr, giving up after timeout_ms (0: the system's own limit); 0 or errno.
int ConnectWithTimeout(int fd, const sockaddr* addr, socklen_t len, int timeout_ms) {
  // With no time-out, a plain blocking connect is used and its errno is returned directly.
  if (timeout_ms <= 0) return ::connect(fd, addr, len) == 0 ? 0 : errno;
  // Non-blocking mode makes connect return EINPROGRESS at once, so poll can bound the wait. The
  // saved flags are put back before returning, so the socket leaves here blocking again.
  const int flags = ::fcntl(fd, F_GETFL, 0);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int err = 0;
  if (::connect(fd, addr, len) != 0) {
    err = errno;
    if (err == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int r;
      // A signal interrupting poll restarts the wait with the full time-out.
      do r = ::poll(&p, 1, timeout_ms); while (r < 0 && errno == EINTR);
      // Once poll reports the socket writable, SO_ERROR holds the outcome of the connect: 0 means
      // connected, anything else is the failure's errno.
      socklen_t sl = sizeof err;
      if (r < 0)
        err = errno;  // the wait itself failed: not connected
      else if (r == 0)
        err = ETIMEDOUT;
      else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &sl) != 0)
        err = errno;
    }
  }
  ::fcntl(fd, F_SETFL, flags);
  return err;
}

} // namespace

TTCPClient::~TTCPClient() {
  if (io_) io_->Close();
}

void TTCPClient::Connect() {
  // Connecting again first drops the existing link, which fires OnDisconnected.
  if (io_) Disconnect();
  const std::string where = Host + ":" + std::to_string(Port);
  addrinfo hints{};
  // The family follows IPVersion alone, so an IPv4 setting never tries IPv6 addresses.
  hints.ai_family = IPVersion == TIPVersion::Id_IPv6 ? AF_INET6 : AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(Host.c_str(), std::to_string(Port).c_str(), &hints, &found);
  if (rc != 0) throw ESocketError("Could not resolve " + where + ": " + ::gai_strerror(rc));
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);

  // The error reported if the resolved list offers no address to try.
  int last_err = ECONNREFUSED;
  // Tries each resolved address in order. A failed socket closes itself when fd leaves scope at
  // the end of the iteration.
  for (const addrinfo* a = found; a; a = a->ai_next) {
    tcp::SocketFd fd(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
    if (fd.Get() < 0) {
      last_err = errno;
      continue;
    }
    last_err = ConnectWithTimeout(fd.Get(), a->ai_addr, a->ai_addrlen, ConnectTimeout);
    if (last_err == 0) {
      // Release hands the descriptor to the transport, so SocketFd's destructor does not close it.
      io_ = std::make_unique<TIOHandler>(tcp::MakeSocketTransport(fd.Release()));
      if (OnConnected) OnConnected();
      return;
    }
  }
  // Only the last address's error reaches the message.
  throw ESocketError("Could not connect to " + where + ": " + std::strerror(last_err));
}

void TTCPClient::Disconnect() {
  // Disconnect is a no-op when there is no handler, so calling it twice fires OnDisconnected once.
  if (!io_) return;
  io_->Close();
  io_.reset();
  // Called after the handler is reset, so Connected() already reads false inside the notification.
  if (OnDisconnected) OnDisconnected();
}

// True only while a handler exists and it still reports its transport connected.
bool TTCPClient::Connected() const { return io_ && io_->Connected(); }

} // namespace webdb
