// The bounded GUI-thread wait of remote calls.
#include "webdb/command/gui_wait.h"

#include <chrono>
#include <string>

#include "webdb/command/webdb_command.h"
#include "webdb/platform/application.h"
#include "webdb/platform/exceptions.h"

namespace webdb {

bool WaitProcessingMessages(const std::function<bool()>& done, double timeout_seconds,
                            const char* who) {
  Application& app = Application::Instance();
  if (!app.IsGuiThread())
    throw Exception(std::string(who) + ": a remote call must run on the GUI thread");
  const double start = TWebDBCommand::ClockNow();
  const double limit_days = timeout_seconds / 86400.0;
  while (!done()) {
    if (TWebDBCommand::ClockNow() - start > limit_days)
      return done();
    app.ProcessMessages();
    // A pass posts its call as a message, which ends this block at once.
    if (!done())
      app.WaitMessage(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace webdb
