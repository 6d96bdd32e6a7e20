// The application object: GUI thread, its message queue, terminate request, program path,
// and owner of the connections the factories make.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "webdb/platform/object.h"

namespace webdb {

class Application {
public:
  // The process-wide instance; the thread that first asks for it is the GUI thread.
  static Application& Instance();

  [[nodiscard]] bool IsGuiThread() const;
  // Queues fn to run on the GUI thread (any thread may call).
  void Post(std::function<void()> fn);
  // Runs everything queued so far (GUI thread only).
  void ProcessMessages();
  // Blocks the GUI thread until a message is queued, Wake is called, or the timeout passes.
  void WaitMessage(std::chrono::milliseconds timeout);
  // Ends a WaitMessage in progress without queuing anything (any thread may call).
  void Wake();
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
