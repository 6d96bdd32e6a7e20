// TempDir: mkdtemp on construction, recursive removal on destruction.
#include "support/temp_dir.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace webdb::test {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = (base != nullptr && *base != '\0') ? base : "/tmp";
  // Trailing slashes are dropped but "/" stays, e.g. "/var/tmp/" gives
  // "/var/tmp/webdb-test.XXXXXX".
  while (pattern.size() > 1 && pattern.back() == '/')
    pattern.pop_back();
  pattern += "/webdb-test.XXXXXX";
  // mkdtemp rewrites the XXXXXX in place, so it needs a writable NUL-terminated copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) {
    throw std::runtime_error("TempDir: cannot create " + pattern + ": " + std::strerror(errno));
  }
  // Made absolute so that a relative TMPDIR still gives a path usable after a directory change.
  path_ = std::filesystem::absolute(buffer.data()).string();
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::File(std::string_view name) const {
  std::string path = path_;
  path += '/';
  path += name;
  return path;
}

}  // namespace webdb::test
