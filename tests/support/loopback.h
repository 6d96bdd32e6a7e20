// A TCP connection over loopback for tests: a listener, a connected client and the accepted server end.
#pragma once

#include <memory>

#include "webdb/platform/io_handler.h"
#include "webdb/platform/tcp_client.h"
#include "webdb/platform/tcp_listener.h"

namespace webdb::test {

struct Loopback {
  Loopback() {
    listener.Listen("127.0.0.1", 0);
    client.Port = listener.Port();
    client.Connect();
    server = listener.Accept(5000);
  }
  TTCPListener listener;
  TTCPClient client;
  std::unique_ptr<TIOHandler> server;  // null when the accept timed out
};

} // namespace webdb::test
