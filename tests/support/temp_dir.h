// A temporary directory for one test: made empty on construction, removed with everything in it
// on destruction.
#pragma once

#include <string>
#include <string_view>

namespace webdb::test {

class TempDir {
public:
  // Makes a new directory under $TMPDIR (or /tmp); throws std::runtime_error when it cannot.
  TempDir();
  // Removes the directory and its contents; errors are ignored.
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Absolute path of the directory, without a trailing slash.
  [[nodiscard]] const std::string& Path() const { return path_; }
  // Path of `name` inside the directory; nothing is created.
  [[nodiscard]] std::string File(std::string_view name) const;

private:
  std::string path_;
};

}  // namespace webdb::test
