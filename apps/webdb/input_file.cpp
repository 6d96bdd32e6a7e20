// Opening and reading the files named on the command line.
#include "input_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "webdb/platform/exceptions.h"

namespace webdb::cli {

namespace {

[[noreturn]] void CannotRead(const std::string& path, const std::string& what, const std::string& reason) {
  throw Exception("Cannot read the " + what + " " + path + ": " + reason);
}

// A directory opens as a file stream but gives no bytes: refused by name.
void RefuseDirectory(const std::string& path, const std::string& what) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec))
    CannotRead(path, what, "it is a directory");
}

} // namespace

std::ifstream OpenInputFile(const std::string& path, const std::string& what) {
  RefuseDirectory(path, what);
  std::ifstream in(path, std::ios::binary);
  if (!in) CannotRead(path, what, std::strerror(errno));
  return in;
}

namespace {

// Reads `in` to its end into `out`, whose capacity should already hold the expected size:
// the buffer grows only when more comes than was expected. False on a read error.
bool ReadAll(std::FILE* in, std::string& out) {
  size_t size = out.size();
  for (;;) {
    if (out.capacity() == size)
      out.reserve(size + std::max<size_t>(size / 2, 65536));
    out.resize(out.capacity());
    const size_t got = std::fread(out.data() + size, 1, out.size() - size, in);
    size += got;
    if (got == 0)
      break;
  }
  out.resize(size);
  return std::ferror(in) == 0;
}

// The bytes left in the open file `fd` when it is a regular file; 0 otherwise.
size_t RemainingBytes(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    return 0;
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  return at >= 0 && st.st_size > at ? static_cast<size_t>(st.st_size - at) : 0;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

std::string ReadInputFile(const std::string& path, const std::string& what) {
  RefuseDirectory(path, what);
  std::unique_ptr<std::FILE, FileCloser> in(std::fopen(path.c_str(), "rb"));
  if (!in)
    CannotRead(path, what, std::strerror(errno));
  std::string out;
  out.reserve(RemainingBytes(::fileno(in.get())) + 1);  // + 1: the end is seen without growing
  if (!ReadAll(in.get(), out))
    CannotRead(path, what, std::strerror(errno));
  return out;
}

std::string ReadStandardInput(const std::string& what) {
  std::string out;
  out.reserve(RemainingBytes(STDIN_FILENO) + 1);
  if (!ReadAll(stdin, out))
    throw Exception("Cannot read the " + what + " from standard input: " + std::strerror(errno));
  return out;
}

} // namespace webdb::cli
