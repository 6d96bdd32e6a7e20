// The TCP client of the line protocol: connects to a host and port over IPv4 or IPv6 and
// gives the connection's I/O handler.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "webdb/platform/io_handler.h"
#include "webdb/platform/object.h"

namespace webdb {

// Address family used to connect; ordinals as the client stores them.
enum class TIPVersion : uint8_t { Id_IPv4 = 0, Id_IPv6 = 1 };

// One outgoing connection. Settings take effect at the next Connect. Not thread-safe.
class TTCPClient : public TObject {
public:
  TTCPClient() = default;
  ~TTCPClient() override;

  std::string Host = "127.0.0.1";
  uint16_t Port = 0;
  TIPVersion IPVersion = TIPVersion::Id_IPv4;
  // Carried for callers; the line protocol has no login.
  std::string Username;
  std::string Password;
  // Connect time-out in milliseconds; 0 waits as long as the system does.
  int ConnectTimeout = 5000;
  // Called after a connection is made, and after Disconnect closed one.
  std::function<void()> OnConnected;
  std::function<void()> OnDisconnected;

  // Connects to Host:Port; raises ESocketError naming host and port when that fails.
  // An open connection is closed first.
  void Connect();
  // Closes the connection, if any, and notifies OnDisconnected.
  void Disconnect();
  // True while the connection is open and the peer has not closed it.
  [[nodiscard]] bool Connected() const;
  // The handler of the open connection; null when there is none.
  [[nodiscard]] TIOHandler* IOHandler() const { return io_.get(); }

private:
  std::unique_ptr<TIOHandler> io_;
};

} // namespace webdb
