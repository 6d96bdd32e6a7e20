// A listening TCP socket that accepts connections of the line protocol (server and tests).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "webdb/platform/io_handler.h"
#include "webdb/platform/object.h"
#include "webdb/platform/tcp_client.h"

namespace webdb {

class TTCPListener : public TObject {
public:
  TTCPListener() = default;
  ~TTCPListener() override;

  // Binds host:port and listens; raises ESocketError. Port 0: the system picks one; an empty
  // host: every address of the family.
  void Listen(const std::string& host = "127.0.0.1", uint16_t port = 0,
              TIPVersion version = TIPVersion::Id_IPv4);
  // The port bound; 0 before Listen.
  [[nodiscard]] uint16_t Port() const { return port_; }
  [[nodiscard]] bool Listening() const { return fd_ >= 0; }
  // Waits up to timeout_ms (-1: without limit) for a connection; null when none came.
  // The caller owns the handler of the accepted connection.
  [[nodiscard]] std::unique_ptr<TIOHandler> Accept(int timeout_ms = -1);
  void Close();

private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

} // namespace webdb
