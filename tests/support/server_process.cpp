// Starting and stopping webdb-server processes for the tests.
#include "support/server_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace webdb::test {

std::string ServerProgram() {
  return std::string(WEBDB_BINARY_DIR) + "/webdb-server";
}

ServerProcess::ServerProcess(const std::string& data_dir, const std::vector<std::string>& extra,
                             uint16_t port) {
  // The counter, together with the process id, gives each server started by this process its own
  // log file.
  static int started = 0;
  log_path_ = (std::filesystem::temp_directory_path() /
               ("webdb-server-" + std::to_string(::getpid()) + "-" + std::to_string(++started) +
                ".log"))
                  .string();
  // The pipe carries the child's standard output, whose first line tells the parent the port.
  int out[2];
  if (::pipe(out) != 0)
    throw std::runtime_error("pipe failed");
  std::vector<std::string> args = {ServerProgram(), "--listen",
                                   "127.0.0.1:" + std::to_string(port), "--data", data_dir};
  args.insert(args.end(), extra.begin(), extra.end());
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(out[1], 1);
    // When the log cannot be opened, the child keeps the inherited standard error.
    const int err = ::open(log_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err >= 0)
      ::dup2(err, 2);
    ::close(out[0]);
    std::vector<char*> argv;
    for (std::string& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polling in 200 ms slices re-checks the 10 s deadline even while the child stays silent.
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0)
      continue;
    char buf[256];
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0)
      break;
    line.append(buf, static_cast<size_t>(n));
  }
  ::close(out[0]);
  const std::string prefix = "listening on 127.0.0.1:";
  // rfind at position 0 is a prefix test; an exec failure (exit 127) leaves line empty and lands
  // here.
  if (line.rfind(prefix, 0) != 0) {
    Stop();
    throw std::runtime_error("webdb-server did not start: \"" + line + "\"; log: " + Log());
  }
  port_ = static_cast<uint16_t>(std::stoi(line.substr(prefix.size())));
}

ServerProcess::~ServerProcess() {
  Stop();
  std::filesystem::remove(log_path_);
}

int ServerProcess::Stop() {
  // Repeated calls return the stored exit code without signalling again.
  if (pid_ <= 0)
    return exit_code_;
  ::kill(pid_, SIGTERM);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  pid_t r = 0;
  // Checks every 10 ms for up to 20 s before falling back to SIGKILL.
  while ((r = ::waitpid(pid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (r == 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
  }
  // -1 when the child ended by a signal or waitpid never reported it.
  exit_code_ = r > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  pid_ = -1;
  return exit_code_;
}

std::string ServerProcess::Log() const {
  std::ifstream in(log_path_);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace webdb::test
