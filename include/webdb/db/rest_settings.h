// Process-wide settings of the REST client: time-outs, CA file, and the largest answer taken.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace webdb {

struct TRESTSettings {
  std::chrono::milliseconds ConnectTimeout{10'000};  // establishing the connection
  std::chrono::milliseconds Timeout{60'000};         // the whole request, answer included
  std::string CAFile;                                // PEM bundle; empty: the system's CA store
  size_t MaxResponseBytes = size_t{256} << 20;       // a longer answer body fails the call
};

// Settings apply to requests started after the change. Safe to call from any thread.
[[nodiscard]] TRESTSettings GetRESTSettings();
void SetRESTSettings(const TRESTSettings& settings);

} // namespace webdb
