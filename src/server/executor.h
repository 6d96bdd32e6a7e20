// A thread that runs posted jobs one after another, in the order they were posted.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace webdb::server {

class Executor {
public:
  Executor();
  // Joins the thread (Finish first when it still runs).
  ~Executor();
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  // Queues job; it runs after every job posted before it. Ignored once Finish was called.
  void Post(std::function<void()> job);
  // Runs the jobs still queued, then ends the thread and waits for it. Not from the
  // executor's own thread.
  void Finish();
  // Whether no job is queued or running now.
  [[nodiscard]] bool Idle();

private:
  void Run();

  std::mutex mutex_;  // guards jobs_, finishing_, busy_
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool finishing_ = false;
  bool busy_ = false;
  std::thread thread_;  // started last, joined by Finish
};

}  // namespace webdb::server
