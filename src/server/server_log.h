// The server's log: one time-stamped line per event on standard error, by level.
#pragma once

#include <string>

#include "webdb/server/server_host.h"

namespace webdb::server {

// Process-wide; set the level before threads start. Lines never interleave.
void SetLogLevel(TServerLogLevel level);
// Connections opened and closed, limits broken, errors (shown unless quiet).
void LogInfo(const std::string& message);
// Every message received and answered (shown when verbose).
void LogVerbose(const std::string& message);

}  // namespace webdb::server
