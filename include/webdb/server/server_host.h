// TServerHost: accepts line-protocol clients on TCP and drives the commands they send: reads
// and acknowledges messages, runs each database connection's SQL commands in order on an
// executor of its own, and writes every answer whole on the connection it came from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "webdb/command/default_port.h"

namespace webdb {

enum class TServerLogLevel : uint8_t { Quiet = 0, Normal = 1, Verbose = 2 };

struct TServerOptions {
  std::string host = "127.0.0.1";
  uint16_t port = kDefaultServerPort;  // 0: the system picks a free port
  // Folder of the SQLite databases clients may open; their names are resolved under it.
  std::string data_dir = ".";
  // Server names a client may ask for as "SQL Server" -> the ODBC connection string used.
  std::map<std::string, std::string> odbc;
  int grace_seconds = 60;  // a closed connection's databases stay open this long for a re-bind
  size_t max_message_size = size_t{64} * 1024 * 1024;
  size_t max_line_length = size_t{1} * 1024 * 1024;
  int max_connections = 64;
  int idle_timeout_seconds = 600;  // a client that sends nothing this long is disconnected
  int read_timeout_seconds = 30;   // a message that stalls this long half-way is dropped
  int stop_timeout_seconds = 10;   // how long a stop waits for running commands
  TServerLogLevel log_level = TServerLogLevel::Normal;
};

// One host per process (its database opener is process-wide). Threads: one acceptor, one
// reader per TCP connection, one executor per open database, one for other commands, and one
// housekeeper for deadlines (unknown connections, grace periods) and joining ended threads.
class TServerHost {
public:
  explicit TServerHost(TServerOptions options);
  // Stops the host when it still runs.
  ~TServerHost();
  TServerHost(const TServerHost&) = delete;
  TServerHost& operator=(const TServerHost&) = delete;

  // Binds and starts accepting; raises ESocketError or EArgumentOutOfRange (data folder).
  void Start();
  // "ADDR:PORT" as bound (the real port when 0 was asked for).
  [[nodiscard]] std::string ListenAddress() const;
  // Stops accepting and reading, lets running commands finish (up to stop_timeout_seconds),
  // rolls back open transactions, closes every database and connection. Idempotent. False
  // when commands were still running at the time-out.
  bool Stop();

  struct Impl;

private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace webdb
