// Worker threads: start, wait for the end (serving the GUI queue meanwhile), and synchronous
// calls onto the GUI thread.
#include "webdb/platform/thread.h"

#include <cassert>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

#include "webdb/platform/application.h"
#include "webdb/platform/exceptions.h"

namespace webdb {

Thread::~Thread() {
  // A derived class joins in its own destructor; this is the last line of defence against
  // std::terminate when it did not.
  assert(!thread_.joinable() && "a derived Thread must call WaitFor in its destructor");
  if (thread_.joinable()) thread_.join();
}

void Thread::Start() {
  assert(!Started());
  Application& app = Application::Instance();  // the starting thread may be the first caller
  thread_ = std::thread([this, &app] {
    try {
      Execute();
    } catch (const std::exception& e) {
      fatal_error_ = e.what();
    } catch (...) {
      fatal_error_ = "Unknown error on a worker thread";
    }
    finished_.store(true);
    app.Wake();  // ends the 1 ms block of a GUI thread waiting in WaitFor at once
  });
}

void Thread::WaitFor() {
  if (!thread_.joinable()) return;
  assert(std::this_thread::get_id() != thread_.get_id());
  Application& app = Application::Instance();
  // The worker may be waiting in Synchronize for this very thread: keep serving the queue.
  // The wait raises no handler's exception (they go to Application::HandleException), so a
  // destructor may call WaitFor.
  if (app.IsGuiThread())
    app.WaitUntil([this] { return finished_.load(); });
  thread_.join();
}

void Thread::Synchronize(const std::function<void()>& fn) {
  Application& app = Application::Instance();
  if (app.IsGuiThread()) {
    fn();
    return;
  }
  if (!app.GuiThreadBound())
    throw Exception("Thread.Synchronize: no GUI thread is bound (Application::BindGuiThread)");
  // The call lives on this worker's stack. The GUI thread touches it only under its lock and
  // no more once `done` is set, so the error and its last reference stay with this worker.
  struct Call {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;         // guarded by mutex
    std::exception_ptr error;  // guarded by mutex
  };
  Call call;
  app.Post([&call, &fn] {
    std::exception_ptr error;
    try {
      fn();
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard lock(call.mutex);
    call.error = std::move(error);
    call.done = true;
    call.cv.notify_all();  // under the lock: the worker may leave as soon as it is released
  });
  std::unique_lock lock(call.mutex);
  call.cv.wait(lock, [&call] { return call.done; });
  std::exception_ptr error = std::move(call.error);
  lock.unlock();
  if (error)
    std::rethrow_exception(error);
}

} // namespace webdb
