// The application object: the GUI thread's closure queue and wait loop, the errors of message
// handlers, terminate request, program path and the objects it owns until they are freed or
// the application ends.
#include "webdb/platform/application.h"

#include "webdb/platform/exceptions.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <limits.h>
#include <mutex>
#include <thread>
#include <vector>

namespace webdb {

struct Application::Impl {
  std::atomic<std::thread::id> gui_thread{};  // default id: not bound yet

  std::mutex queue_mutex;                     // guards queue
  std::condition_variable queue_cv;           // signalled on every Post
  std::deque<std::function<void()>> queue;
  uint64_t wakes = 0;                         // guarded by queue_mutex; bumped by Wake

  int wait_depth = 0;  // GUI thread only: how many WaitUntil calls are running

  std::mutex errors_mutex;                           // guards the two below
  std::function<void(std::exception_ptr)> on_error;  // the application-level handler
  std::deque<std::exception_ptr> kept;               // caught by waits, not yet raised

  std::atomic<bool> terminated{false};

  // Runs at most the closures queued when the call began, one at a time and outside the
  // lock, so that a closure may post again or wait itself. A wait catches what a closure
  // raises; a direct call lets it through (and raises kept errors outside any wait).
  void Run(Application& app, bool catching);
  void RaiseKept();

  mutable std::mutex owned_mutex;             // guards owned
  std::vector<std::unique_ptr<TObject>> owned;  // in order of Own
};

Application& Application::Instance() {
  static Application app;
  return app;
}

Application::Application() : impl_(std::make_unique<Impl>()) {}

Application::~Application() { FreeAll(); }

void Application::BindGuiThread() {
  const std::thread::id self = std::this_thread::get_id();
  std::thread::id unbound{};
  if (impl_->gui_thread.compare_exchange_strong(unbound, self) || unbound == self)
    return;
  throw Exception("Application.BindGuiThread: the GUI thread is already bound to another thread");
}

bool Application::GuiThreadBound() const { return impl_->gui_thread.load() != std::thread::id{}; }

bool Application::IsGuiThread() const {
  const std::thread::id gui = impl_->gui_thread.load();
  return gui != std::thread::id{} && std::this_thread::get_id() == gui;
}

void Application::Post(std::function<void()> fn) {
  {
    std::lock_guard lock(impl_->queue_mutex);
    impl_->queue.push_back(std::move(fn));
  }
  impl_->queue_cv.notify_all();
}

void Application::Impl::RaiseKept() {
  std::exception_ptr first;
  {
    std::lock_guard lock(errors_mutex);
    if (kept.empty())
      return;
    first = kept.front();
    kept.pop_front();
  }
  std::rethrow_exception(first);
}

void Application::Impl::Run(Application& app, bool catching) {
  const bool outermost = !catching && wait_depth == 0;
  if (outermost)
    RaiseKept();
  size_t budget;
  {
    std::lock_guard lock(queue_mutex);
    budget = queue.size();
  }
  while (budget-- > 0) {
    std::function<void()> fn;
    {
      std::lock_guard lock(queue_mutex);
      if (queue.empty())
        return;  // a nested call ran the rest
      fn = std::move(queue.front());
      queue.pop_front();
    }
    if (!fn)
      continue;
    if (!catching) {
      fn();
      if (outermost)
        RaiseKept();  // kept by a wait that this closure ran
      continue;
    }
    try {
      fn();
    } catch (...) {
      app.HandleException(std::current_exception());
    }
  }
}

void Application::ProcessMessages() {
  impl_->Run(*this, false);
}

void Application::WaitUntil(const std::function<bool()>& done) {
  if (!IsGuiThread()) {
    while (!done())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return;
  }
  ++impl_->wait_depth;
  struct Leave {
    int& depth;
    ~Leave() { --depth; }
  } leave{impl_->wait_depth};
  while (!done()) {
    impl_->Run(*this, true);
    if (!done())
      WaitMessage(std::chrono::milliseconds(1));
  }
}

bool Application::InWait() const {
  return IsGuiThread() && impl_->wait_depth > 0;
}

void Application::HandleException(std::exception_ptr error) {
  if (!error)
    return;
  std::function<void(std::exception_ptr)> handler;
  {
    std::lock_guard lock(impl_->errors_mutex);
    handler = impl_->on_error;
  }
  if (handler) {
    try {
      handler(error);
      return;
    } catch (...) {
      error = std::current_exception();  // the handler's own failure is kept instead
    }
  }
  std::lock_guard lock(impl_->errors_mutex);
  impl_->kept.push_back(std::move(error));
}

void Application::SetExceptionHandler(std::function<void(std::exception_ptr)> handler) {
  std::lock_guard lock(impl_->errors_mutex);
  impl_->on_error = std::move(handler);
}

void Application::WaitMessage(std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->queue_mutex);
  const uint64_t wakes = impl_->wakes;
  impl_->queue_cv.wait_for(lock, timeout, [this, wakes] { return !impl_->queue.empty() || impl_->wakes != wakes; });
}

void Application::Wake() {
  {
    std::lock_guard lock(impl_->queue_mutex);
    ++impl_->wakes;
  }
  impl_->queue_cv.notify_all();
}

void Application::Terminate() { impl_->terminated.store(true); }

bool Application::Terminated() const { return impl_->terminated.load(); }

std::string Application::ExeName() const {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

TObject* Application::Own(std::unique_ptr<TObject> obj) {
  TObject* raw = obj.get();
  if (!raw) return nullptr;
  std::lock_guard lock(impl_->owned_mutex);
  impl_->owned.push_back(std::move(obj));
  return raw;
}

bool Application::Owns(const TObject* obj) const {
  if (!obj) return false;
  std::lock_guard lock(impl_->owned_mutex);
  return std::any_of(impl_->owned.begin(), impl_->owned.end(),
                     [obj](const auto& p) { return p.get() == obj; });
}

std::unique_ptr<TObject> Application::Release(TObject* obj) {
  if (!obj) return nullptr;
  std::lock_guard lock(impl_->owned_mutex);
  auto it = std::find_if(impl_->owned.begin(), impl_->owned.end(),
                         [obj](const auto& p) { return p.get() == obj; });
  if (it == impl_->owned.end()) return nullptr;
  std::unique_ptr<TObject> out = std::move(*it);
  impl_->owned.erase(it);
  return out;
}

bool Application::Free(TObject* obj) {
  // Destroyed outside the lock: a destructor may free or own other objects.
  std::unique_ptr<TObject> released = Release(obj);
  return released != nullptr;
}

// Frees the newest first, so that an object made after another (and possibly using it)
// goes before it.
void Application::FreeAll() {
  for (;;) {
    std::unique_ptr<TObject> last;
    {
      std::lock_guard lock(impl_->owned_mutex);
      if (impl_->owned.empty()) return;
      last = std::move(impl_->owned.back());
      impl_->owned.pop_back();
    }
  }
}

} // namespace webdb
