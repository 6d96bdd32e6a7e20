// A client that speaks the line protocol by hand over one TCP connection, for the server
// tests that need control the client worker does not give: its own request ids, dropped
// connections, malformed or half-sent messages.
#pragma once

#include <memory>
#include <string>

#include "webdb/command/db_command.h"
#include "webdb/command/db_connection_command.h"
#include "webdb/platform/tcp_client.h"

namespace webdb::test {

class RawClient {
public:
  // Connects to 127.0.0.1:port; reads wait at most 10 s.
  explicit RawClient(uint16_t port);
  [[nodiscard]] TIOHandler& IO() { return *tcp_.IOHandler(); }
  void SendBytes(const std::string& bytes) { IO().WriteBytes(bytes); }
  // Whether the server closed the connection within timeout_ms (nothing else arrives).
  bool ClosedByServer(int timeout_ms);

  // Opens (or re-binds) the SQLite database name under request_id; "" when confirmed, else the
  // server's message.
  std::string Connect(const std::string& name, const std::string& request_id);
  // Runs sql on the connection opened under request_id (also one the server never saw);
  // returns the answer: "" for success, else the error text.
  std::string Run(const std::string& request_id, const std::string& sql);
  // The answer's values of a one-row query, as text joined by ",".
  std::string Value(const std::string& request_id, const std::string& sql);

private:
  // Sends cmd and hands the server's acknowledgement and answer to it.
  void RoundTrip(TWebDBCommand& cmd);
  TTCPClient tcp_;
};

}  // namespace webdb::test
