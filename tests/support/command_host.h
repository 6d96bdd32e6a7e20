// A tiny command host for tests: listens on loopback and, on its own thread, accepts
// connections, reads each message, acknowledges it, drives the received commands with
// DoHandle_Server_wfNone and writes their answers on the connection they came from.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "webdb/command/command_list.h"
#include "webdb/platform/io_handler.h"
#include "webdb/platform/tcp_listener.h"

namespace webdb::test {

class CommandHost {
public:
  CommandHost();
  ~CommandHost();
  CommandHost(const CommandHost&) = delete;
  CommandHost& operator=(const CommandHost&) = delete;

  [[nodiscard]] uint16_t Port() const { return port_; }
  // While paused the host reads nothing (requests wait unacknowledged on the socket).
  void SetPaused(bool value) { paused_.store(value); }
  // Closes every accepted connection; the commands stay, so a client that reconnects re-binds.
  void DropConnections() { Request(kDrop); }
  // Closes every connection and forgets every command, as a restarted server would.
  void Restart() { Request(kRestart); }
  // Writes raw bytes on every open connection (a peer's garbage or unexpected messages);
  // returns once they are written.
  void WriteRaw(std::string bytes);
  // Messages read so far (acknowledged or not).
  [[nodiscard]] int Received() const { return received_.load(); }

private:
  struct Conn;
  enum Action { kIdle = -1, kNone = 0, kDrop = 1, kRestart = 2 };
  void Request(int action);
  void Loop();
  void ReadMessages(size_t conn_index);
  void Drive();
  void CloseAll(bool forget_commands);

  TTCPListener listener_;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> paused_{false};
  std::atomic<int> action_{kIdle};
  std::atomic<int> action_done_{0};
  std::atomic<int> received_{0};
  std::mutex raw_mutex_;  // guards raw_
  std::vector<std::string> raw_;
  // Host thread only:
  std::vector<std::unique_ptr<Conn>> conns_;
  TCommandList list_;
  std::vector<std::unique_ptr<TWebDBCommand>> owned_;
  std::thread thread_;
};

}  // namespace webdb::test
