// The application object: GUI thread, its message queue, terminate request, program path,
// and owner of the connections the factories make.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "webdb/platform/object.h"

namespace webdb {

// Errors of message handlers (the closures Post queues):
// - ProcessMessages called directly: a closure's exception reaches that caller; the closures
//   queued after it stay queued.
// - Inside a wait (WaitUntil, and so Thread::WaitFor and every wait of the facade): a
//   closure's exception never ends the wait and never takes the place of what is waited
//   for. The wait catches it, goes on running messages until its condition holds, and hands
//   the exception to HandleException. A wait therefore raises no handler's error and may run
//   in a destructor, also while another exception unwinds.
// - HandleException passes the exception to the handler set with SetExceptionHandler; when
//   none is set (or it raises) the exception is kept, and the next ProcessMessages called
//   outside any wait raises it before running anything: each kept exception once, the oldest
//   first. So a handler's error reaches the application's own message loop, once.
// A closure posted by Thread::Synchronize never raises here: its exception goes back to the
// worker that posted it.
class Application {
public:
  // The process-wide instance.
  static Application& Instance();

  // Makes the calling thread the GUI thread: the thread whose queue runs the client's passes
  // and Thread::Synchronize calls, and on which the facade's remote calls run. A program
  // binds it once at start (its main thread); a second call from the same thread does
  // nothing, one from another thread raises. Until it is bound no thread is the GUI thread:
  // remote calls and Synchronize raise instead of waiting for a queue nobody serves.
  void BindGuiThread();
  [[nodiscard]] bool GuiThreadBound() const;
  [[nodiscard]] bool IsGuiThread() const;
  // Queues fn to run on the GUI thread (any thread may call).
  void Post(std::function<void()> fn);
  // Runs everything queued so far (GUI thread only). Outside any wait it first raises the
  // oldest kept handler exception, if any (see above).
  void ProcessMessages();
  // The GUI thread's one wait loop: runs queued messages until done() holds, blocking on the
  // queue (about 1 ms at a time) instead of spinning. Handler exceptions go to
  // HandleException. From another thread it only tests done() and sleeps between tests.
  void WaitUntil(const std::function<bool()>& done);
  // Whether the GUI thread is inside WaitUntil now.
  [[nodiscard]] bool InWait() const;
  // Blocks the GUI thread until a message is queued, Wake is called, or the timeout passes.
  void WaitMessage(std::chrono::milliseconds timeout);
  // Ends a WaitMessage in progress without queuing anything (any thread may call).
  void Wake();
  // Reports a handler's exception caught by a wait (see above); any thread may call.
  void HandleException(std::exception_ptr error);
  // Sets (or, with an empty function, clears) the application-level handler of handler
  // exceptions caught by waits; it runs on the thread that caught the exception.
  void SetExceptionHandler(std::function<void(std::exception_ptr)> handler);

  // Orderly shutdown request: Terminated() turns true; nothing else happens.
  void Terminate();
  [[nodiscard]] bool Terminated() const;
  // Full path of the running program.
  [[nodiscard]] std::string ExeName() const;

  // Takes ownership of obj until Free or the application's end; returns it.
  TObject* Own(std::unique_ptr<TObject> obj);
  template <class T> T* Own(std::unique_ptr<T> obj) {
    T* raw = obj.get();
    Own(std::unique_ptr<TObject>(std::move(obj)));
    return raw;
  }
  [[nodiscard]] bool Owns(const TObject* obj) const;
  // Frees an owned object now (no-op for null or objects it does not own); true if freed.
  bool Free(TObject* obj);
  // Gives ownership back to the caller; null when not owned.
  std::unique_ptr<TObject> Release(TObject* obj);
  // Frees every owned object (also done at the application's end).
  void FreeAll();

  struct Impl;
  ~Application();

private:
  Application();
  std::unique_ptr<Impl> impl_;
};

} // namespace webdb
