// Application queue, ownership and Thread: nested message processing, waits that wake on a
// post, Synchronize onto the GUI thread while the GUI thread waits for the worker, and the
// errors of message handlers run inside a wait.
#include "webdb/platform/application.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "webdb/platform/thread.h"
#include "support/message_of.h"

namespace webdb {
namespace {

using namespace std::chrono_literals;

Application& App() { return Application::Instance(); }

TEST(Application, ProcessMessagesRunsQueuedClosuresInOrderAndAllowsNesting) {
  ASSERT_TRUE(App().IsGuiThread());
  std::vector<int> order;
  App().Post([&] {
    order.push_back(1);
    App().Post([&] { order.push_back(4); });  // queued during the call: runs next time
    App().ProcessMessages();                 // nested: runs 2 and 3 now
    order.push_back(5);
  });
  App().Post([&] { order.push_back(2); });
  App().Post([&] { order.push_back(3); });
  App().ProcessMessages();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5}));
  App().ProcessMessages();
  EXPECT_EQ(order.size(), 5u);
}

TEST(Application, WaitMessageWakesOnAPostFromAnotherThreadAndTimesOutOtherwise) {
  App().ProcessMessages();
  auto t0 = std::chrono::steady_clock::now();
  App().WaitMessage(5ms);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 4ms);

  bool ran = false;
  std::thread poster([&] { App().Post([&] { ran = true; }); });
  t0 = std::chrono::steady_clock::now();
  App().WaitMessage(10s);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  poster.join();
  App().ProcessMessages();
  EXPECT_TRUE(ran);

  // Wake ends a wait without queuing anything. The waker repeats until the wait has ended,
  // as a wake that comes before the wait begins is not kept.
  std::atomic<bool> woken{false};
  std::thread waker([&] {
    while (!woken.load()) {
      App().Wake();
      std::this_thread::sleep_for(1ms);
    }
  });
  t0 = std::chrono::steady_clock::now();
  App().WaitMessage(10s);
  woken.store(true);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  waker.join();
}

struct Tracked : TObject {
  Tracked(std::vector<int>& log, int id) : log_(log), id_(id) {}
  ~Tracked() override { log_.push_back(id_); }
  std::vector<int>& log_;
  int id_;
};

TEST(Application, OwnsObjectsUntilFreedReleasedOrFreeAll) {
  std::vector<int> freed;
  auto* a = App().Own(std::make_unique<Tracked>(freed, 1));
  auto* b = App().Own(std::make_unique<Tracked>(freed, 2));
  auto* c = App().Own(std::make_unique<Tracked>(freed, 3));
  auto* d = App().Own(std::make_unique<Tracked>(freed, 4));
  EXPECT_TRUE(App().Owns(a));
  EXPECT_TRUE(App().Free(b));
  EXPECT_FALSE(App().Free(b));  // no longer owned
  EXPECT_FALSE(App().Free(nullptr));
  EXPECT_EQ(freed, std::vector<int>{2});

  std::unique_ptr<TObject> back = App().Release(c);
  EXPECT_EQ(back.get(), c);
  EXPECT_FALSE(App().Owns(c));
  back.reset();
  App().FreeAll();  // newest first
  EXPECT_EQ(freed, (std::vector<int>{2, 3, 4, 1}));
  EXPECT_FALSE(App().Owns(a));
  EXPECT_FALSE(App().Owns(d));
}

TEST(Application, ExeNameIsTheRunningProgram) {
  const std::string exe = App().ExeName();
  ASSERT_FALSE(exe.empty());
  EXPECT_EQ(exe.front(), '/');
  EXPECT_NE(exe.find("test_platform"), std::string::npos);
}

class FnThread : public Thread {
public:
  explicit FnThread(std::function<void(FnThread&)> body) : body_(std::move(body)) {}
  ~FnThread() override { WaitFor(); }
  using Thread::Synchronize;

protected:
  void Execute() override { body_(*this); }

private:
  std::function<void(FnThread&)> body_;
};

TEST(Thread, SynchronizeRunsOnTheGuiThreadWhileItWaitsAndRethrows) {
  std::thread::id ran_on;
  std::string caught;
  FnThread t([&](FnThread& self) {
    self.Synchronize([&] { ran_on = std::this_thread::get_id(); });
    try {
      self.Synchronize([] { throw std::runtime_error("from the GUI thread"); });
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
  });
  t.Start();
  t.WaitFor();  // would hang if WaitFor did not serve the queue
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  EXPECT_EQ(caught, "from the GUI thread");
  EXPECT_TRUE(t.Finished());
  EXPECT_EQ(t.FatalError(), "");
}

TEST(Thread, FatalErrorKeepsTheMessageAndTerminateIsSeenByTheWorker) {
  FnThread failing([](FnThread&) { throw std::runtime_error("worker broke"); });
  failing.Start();
  failing.WaitFor();
  EXPECT_EQ(failing.FatalError(), "worker broke");

  FnThread looping([](FnThread& self) {
    while (!self.Terminated()) Thread::Sleep(1ms);
  });
  looping.Start();
  looping.TerminateAndWait();
  EXPECT_TRUE(looping.Finished());
}

using testing::MessageOf;

// A worker that ends once `released` is set (by a message handler run inside the wait).
std::unique_ptr<FnThread> WorkerUntil(std::atomic<bool>& released) {
  return std::make_unique<FnThread>([&released](FnThread&) {
    while (!released.load())
      Thread::Sleep(1ms);
  });
}

TEST(Application, HandlerErrorsInsideAWaitDoNotEndItAndReachTheLoopOutsideOnceEach) {
  std::atomic<bool> released{false};
  auto worker = WorkerUntil(released);
  App().Post([] { throw std::runtime_error("one"); });
  App().Post([&] {
    released = true;
    throw std::runtime_error("two");
  });
  worker->Start();
  EXPECT_EQ(MessageOf([&] { worker->WaitFor(); }), "(no error)");
  EXPECT_TRUE(worker->Finished());
  EXPECT_FALSE(App().InWait());

  // Outside any wait, ProcessMessages raises each kept error once, oldest first, before it
  // runs anything; a closure it runs itself raises to it directly.
  bool ran = false;
  App().Post([&] { ran = true; });
  App().Post([] { throw std::runtime_error("direct"); });
  EXPECT_EQ(MessageOf([] { App().ProcessMessages(); }), "one");
  EXPECT_EQ(MessageOf([] { App().ProcessMessages(); }), "two");
  EXPECT_FALSE(ran);
  EXPECT_EQ(MessageOf([] { App().ProcessMessages(); }), "direct");
  EXPECT_TRUE(ran);
  EXPECT_EQ(MessageOf([] { App().ProcessMessages(); }), "(no error)");
}

TEST(Application, AWaitInADestructorWhileAnErrorUnwindsHandsHandlerErrorsToTheHandler) {
  std::vector<std::string> reported;
  App().SetExceptionHandler([&](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      reported.push_back(x.what());
    }
  });
  std::atomic<bool> released{false};
  std::string caught;
  try {
    auto worker = WorkerUntil(released);
    worker->Start();
    App().Post([] { throw std::runtime_error("first handler"); });
    App().Post([&] {
      released = true;
      throw std::runtime_error("second handler");
    });
    // The worker's destructor waits for it while this error unwinds: both handlers run then.
    throw std::runtime_error("the caller's own error");
  } catch (const std::exception& e) {
    caught = e.what();
  }
  App().SetExceptionHandler({});
  EXPECT_EQ(caught, "the caller's own error");
  EXPECT_EQ(reported, (std::vector<std::string>{"first handler", "second handler"}));
  EXPECT_EQ(MessageOf([] { App().ProcessMessages(); }), "(no error)");  // nothing kept
}

TEST(Application, TerminateIsAnOrderlyRequestOnly) {
  App().Terminate();
  EXPECT_TRUE(App().Terminated());
  bool ran = false;
  App().Post([&] { ran = true; });
  App().ProcessMessages();  // the queue still works
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace webdb
