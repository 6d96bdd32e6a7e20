// POSIX socket pieces shared by the TCP client and the listening socket (private header).
#pragma once

#include <memory>
#include <string>

#include "webdb/platform/io_handler.h"

namespace webdb::tcp {

// Owns a socket descriptor; closes it once.
class SocketFd {
public:
  explicit SocketFd(int fd = -1) : fd_(fd) {}
  SocketFd(const SocketFd&) = delete;
  SocketFd& operator=(const SocketFd&) = delete;
  ~SocketFd() { Reset(); }
  [[nodiscard]] int Get() const { return fd_; }
  int Release() { int f = fd_; fd_ = -1; return f; }
  void Reset(int fd = -1);

private:
  int fd_;
};

// Raises ESocketError with the operation and the system's text for errno.
[[noreturn]] void RaiseErrno(const std::string& what, int err);

// A transport over a connected stream socket; takes ownership of fd.
std::unique_ptr<TByteTransport> MakeSocketTransport(int fd);

} // namespace webdb::tcp
