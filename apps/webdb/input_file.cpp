// Opening and reading the files named on the command line.
#include "input_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <system_error>

#include "webdb/platform/exceptions.h"

namespace webdb::cli {

namespace {

[[noreturn]] void CannotRead(const std::string& path, const std::string& what, const std::string& reason) {
  throw Exception("Cannot read the " + what + " " + path + ": " + reason);
}

} // namespace

std::ifstream OpenInputFile(const std::string& path, const std::string& what) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) CannotRead(path, what, "it is a directory");
  std::ifstream in(path, std::ios::binary);
  if (!in) CannotRead(path, what, std::strerror(errno));
  return in;
}

std::string ReadInputFile(const std::string& path, const std::string& what) {
  std::ifstream in = OpenInputFile(path, what);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace webdb::cli
