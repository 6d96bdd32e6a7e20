// The socket transport of the I/O handler: blocking reads and writes on a connected socket.
#include "platform/tcp_socket.h"

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "webdb/platform/exceptions.h"

namespace webdb::tcp {

// Closes any descriptor already held before adopting the new one. With the default -1 it just
// closes.
void SocketFd::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

void RaiseErrno(const std::string& what, int err) {
  // Gives readable messages for the two ways a peer commonly drops a connection; other errors use
  // strerror.
  if (err == ECONNRESET) throw ESocketError(what + ": Connection reset by peer.");
  if (err == EPIPE) throw ESocketError(what + ": Connection closed by the peer.");
  throw ESocketError(what + ": " + std::strerror(err));
}

namespace {

class SocketTransport : public TByteTransport {
public:
  explicit SocketTransport(int fd) : fd_(fd) {
    int one = 1;  // each write is a whole element or message: send it without delay
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }

  size_t Receive(char* buffer, size_t n) override {
    CheckOpen();
    for (;;) {
      // A return of 0 means the peer closed its side and is passed on as 0. Only EINTR retries;
      // other errors throw.
      const ssize_t r = ::recv(fd_.Get(), buffer, n, 0);
      if (r >= 0) return static_cast<size_t>(r);
      if (errno != EINTR) RaiseErrno("Socket read", errno);
    }
  }

  void SendAll(const char* data, size_t n) override {
    CheckOpen();
    while (n > 0) {
      // MSG_NOSIGNAL makes writing to a closed peer fail with EPIPE instead of raising SIGPIPE and
      // ending the process.
      const ssize_t w = ::send(fd_.Get(), data, n, MSG_NOSIGNAL);
      if (w < 0) {
        if (errno == EINTR) continue;
        RaiseErrno("Socket write", errno);
      }
      // send may accept only part of the data, so the loop continues from where it stopped until
      // every byte is out.
      data += w;
      n -= static_cast<size_t>(w);
    }
  }

  bool WaitReadable(int timeout_ms) override {
    // Unlike Receive and SendAll, a closed transport gives false here instead of throwing.
    if (fd_.Get() < 0) return false;
    pollfd p{fd_.Get(), POLLIN, 0};
    for (;;) {
      const int r = ::poll(&p, 1, timeout_ms);
      // A positive count also covers hang-up or error events. The next Receive then returns 0 or
      // throws.
      if (r >= 0) return r > 0;
      if (errno != EINTR) RaiseErrno("Socket poll", errno);
    }
  }

  void Close() override {
    // shutdown ends both directions before the descriptor is closed by Reset. Afterwards IsOpen is
    // false and I/O calls throw "Not connected."
    if (fd_.Get() >= 0) ::shutdown(fd_.Get(), SHUT_RDWR);
    fd_.Reset();
  }
  [[nodiscard]] bool IsOpen() const override { return fd_.Get() >= 0; }
  [[nodiscard]] int PollHandle() const override { return fd_.Get(); }

private:
  void CheckOpen() const {
    if (fd_.Get() < 0) throw ESocketError("Not connected.");
  }
  SocketFd fd_;
};

} // namespace

// The transport owns fd from here on and closes it when closed or destroyed.
std::unique_ptr<TByteTransport> MakeSocketTransport(int fd) { return std::make_unique<SocketTransport>(fd); }

} // namespace webdb::tcp
