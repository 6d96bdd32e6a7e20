// A real webdb-server process on loopback for tests: started with --listen 127.0.0.1:0 and a
// data folder, its port read from the "listening on" line; stopped (SIGTERM) at the end.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace webdb::test {

class ServerProcess {
public:
  // Starts the server serving data_dir with the extra options on port (0: a free one); raises
  // std::runtime_error when it does not say where it listens within 10 s.
  explicit ServerProcess(const std::string& data_dir, const std::vector<std::string>& extra = {},
                         uint16_t port = 0);
  // Stops the server when it still runs.
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  [[nodiscard]] uint16_t Port() const { return port_; }
  [[nodiscard]] pid_t Pid() const { return pid_; }
  // Sends SIGTERM and waits (up to 20 s, then SIGKILL); the exit code, -1 when killed.
  int Stop();
  // What the server wrote on standard error so far.
  [[nodiscard]] std::string Log() const;

private:
  pid_t pid_ = -1;
  uint16_t port_ = 0;
  std::string log_path_;
  int exit_code_ = -1;
};

// The built webdb-server program.
std::string ServerProgram();

}  // namespace webdb::test
