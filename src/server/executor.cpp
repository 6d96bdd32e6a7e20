// The executor's job loop: blocks on its queue, never polls.
#include "server/executor.h"

#include <exception>

#include "server/server_log.h"

namespace webdb::server {

// thread_ is the last member, so mutex_, cv_ and jobs_ already exist when Run starts.
Executor::Executor() : thread_([this] { Run(); }) {}

Executor::~Executor() {
  Finish();
}

void Executor::Post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    // Jobs posted during or after Finish are dropped without running.
    if (finishing_)
      return;
    jobs_.push_back(std::move(job));
  }
  cv_.notify_one();
}

void Executor::Finish() {
  {
    std::lock_guard lock(mutex_);
    finishing_ = true;
  }
  cv_.notify_one();
  // A second Finish, such as the destructor's after an explicit call, finds the thread already
  // joined and returns.
  if (thread_.joinable())
    thread_.join();
}

bool Executor::Idle() {
  std::lock_guard lock(mutex_);
  // busy_ covers a job that has been popped but is still running.
  return jobs_.empty() && !busy_;
}

void Executor::Run() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [this] { return finishing_ || !jobs_.empty(); });
      // Finishing with jobs still queued keeps running them; only an empty queue ends the loop.
      if (jobs_.empty())
        return;  // finishing and nothing left
      job = std::move(jobs_.front());
      jobs_.pop_front();
      busy_ = true;
    }
    // A throwing job is logged, and the loop goes on to the next job.
    try {
      job();
    } catch (const std::exception& e) {
      LogInfo(std::string("error in a job: ") + e.what());
    } catch (...) {
      LogInfo("error in a job");
    }
    std::lock_guard lock(mutex_);
    busy_ = false;
  }
}

}  // namespace webdb::server
