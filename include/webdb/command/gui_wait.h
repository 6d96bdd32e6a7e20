// The one wait of a remote call: on the GUI thread, running its messages (the client's passes
// are among them) and blocking on the message queue between checks, never spinning.
#pragma once

#include <functional>

namespace webdb {

// Waits until done() is true or timeout_seconds have passed on the command clock
// (TWebDBCommand::ClockNow); returns done(). Raises Exception "{who}: a remote call must run
// on the GUI thread" on any other thread, where no pass could ever run.
bool WaitProcessingMessages(const std::function<bool()>& done, double timeout_seconds,
                            const char* who);

}  // namespace webdb
