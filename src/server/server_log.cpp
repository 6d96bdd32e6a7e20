// The server's log lines: "2026-01-31T12:00:00.123Z message" on standard error.
#include "server/server_log.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace webdb::server {
namespace {

// Starts at Normal, so info lines are shown and verbose lines are not until SetLogLevel raises it.
// Atomic, so the level can be read from any thread.
std::atomic<TServerLogLevel> g_level{TServerLogLevel::Normal};
std::mutex g_log_mutex;  // one line at a time

void Write(const std::string& message) {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t secs = system_clock::to_time_t(now);
  // Milliseconds within the current second, for example 1700000000123 ms since the epoch gives
  // 123.
  const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  // gmtime_r gives UTC, which matches the trailing Z in the stamp.
  gmtime_r(&secs, &tm);
  char stamp[96];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  // The stamp is formatted before the lock, so the lock covers only the write and flush.
  std::lock_guard lock(g_log_mutex);
  std::fprintf(stderr, "%s %s\n", stamp, message.c_str());
  std::fflush(stderr);
}

}  // namespace

void SetLogLevel(TServerLogLevel level) {
  g_level.store(level);
}

void LogInfo(const std::string& message) {
  if (g_level.load() >= TServerLogLevel::Normal)
    Write(message);
}

void LogVerbose(const std::string& message) {
  // Only levels ordered at or above Verbose print, so a Normal level drops these lines.
  if (g_level.load() >= TServerLogLevel::Verbose)
    Write(message);
}

}  // namespace webdb::server
