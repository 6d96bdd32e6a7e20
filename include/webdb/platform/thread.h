// A worker thread with a terminate flag and synchronous calls onto the GUI thread.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace webdb {

// Start() runs Execute() on a new thread. A derived class must call WaitFor() (or
// TerminateAndWait()) in its own destructor, before its members go away; the base
// destructor only asserts that the thread was joined.
class Thread {
public:
  Thread() = default;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  virtual ~Thread();

  void Start();
  void Terminate() { terminated_.store(true); }
  [[nodiscard]] bool Terminated() const { return terminated_.load(); }
  [[nodiscard]] bool Finished() const { return finished_.load(); }
  [[nodiscard]] bool Started() const { return thread_.joinable() || finished_.load(); }
  // Joins the thread; from the GUI thread it keeps processing messages while it waits
  // (Application::WaitUntil), so that a pending Synchronize can run. It never raises a
  // message handler's exception, so a destructor may call it.
  void WaitFor();
  void TerminateAndWait() { Terminate(); WaitFor(); }
  // The message of an exception that ended Execute; "" when none did.
  [[nodiscard]] const std::string& FatalError() const { return fatal_error_; }

  static void Sleep(std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); }

protected:
  virtual void Execute() = 0;
  // Runs fn on the GUI thread and waits until it has run; an exception fn raises is
  // raised again here. Raises at once when no GUI thread is bound (nobody would run it).
  void Synchronize(const std::function<void()>& fn);

private:
  std::thread thread_;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  std::string fatal_error_;  // written by the worker before finished_ turns true
};

} // namespace webdb
