// The message of the exception a call raises, for tests that compare error texts.
#pragma once

#include <exception>
#include <functional>
#include <string>

namespace webdb::testing {

// What fn raises (its what()), or "(no error)" when it returns normally.
inline std::string MessageOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

} // namespace webdb::testing
