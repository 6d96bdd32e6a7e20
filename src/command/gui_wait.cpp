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
  // Application::WaitUntil keeps the messages running, blocks on the queue between checks,
  // and reports a message handler's exception instead of ending the wait with it.
  app.WaitUntil([&] { return done() || TWebDBCommand::ClockNow() - start > limit_days; });
  return done();
}

}  // namespace webdb
