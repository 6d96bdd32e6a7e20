// Runs the webdb program built beside the tests, capturing what it writes and its exit code.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace webdb::testing {

struct ProgramOutcome {
  int exit_code = -1;
  std::string out, err;
};

// `s` quoted for the shell (single quotes).
inline std::string ShellQuote(const std::string& s) {
  std::string r = "'";
  for (char c : s)
    r += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return r + "'";
}

// The path of the built webdb program.
inline std::string WebdbProgram() {
  return std::string(WEBDB_BINARY_DIR) + "/webdb";
}

// Runs `program` with `args` in folder `dir`, `input` on its standard input. The streams go
// through files of their own in the system's temporary folder, removed afterwards, so the
// program's folder holds only what the program makes.
inline ProgramOutcome RunProgram(const std::string& program, const std::string& dir,
                                 const std::vector<std::string>& args, const std::string& input = "") {
  const auto quote = ShellQuote;
  const auto read = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  std::string cmd = "cd " + quote(dir) + " && " + quote(program);
  for (const std::string& a : args)
    cmd += " " + quote(a);
  static int runs = 0;
  const std::string io =
      (std::filesystem::temp_directory_path() /
       ("webdb-program-" + std::to_string(::getpid()) + "-" + std::to_string(++runs)))
          .string();
  std::ofstream(io + ".in", std::ios::binary) << input;
  cmd += " <" + quote(io + ".in") + " >" + quote(io + ".out") + " 2>" + quote(io + ".err");
  const int status = std::system(cmd.c_str());
  ProgramOutcome o;
  o.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  o.out = read(io + ".out");
  o.err = read(io + ".err");
  for (const char* ext : {".in", ".out", ".err"})
    std::filesystem::remove(io + ext);
  return o;
}

// Runs the built webdb program (see RunProgram).
inline ProgramOutcome RunWebdb(const std::string& dir, const std::vector<std::string>& args,
                               const std::string& input = "") {
  return RunProgram(WebdbProgram(), dir, args, input);
}

}  // namespace webdb::testing
