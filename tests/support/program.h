// Runs the webdb program built beside the tests, capturing what it writes and its exit code.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace webdb::testing {

struct ProgramOutcome {
  int exit_code = -1;
  std::string out, err;
};

// The path of the built webdb program.
inline std::string WebdbProgram() {
  return std::string(WEBDB_BINARY_DIR) + "/webdb";
}

// Runs webdb with `args` in folder `dir` (standard input empty); output goes through files
// in that folder.
inline ProgramOutcome RunWebdb(const std::string& dir, const std::vector<std::string>& args) {
  const auto quote = [](const std::string& s) {
    std::string r = "'";
    for (char c : s)
      r += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return r + "'";
  };
  const auto read = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  std::string cmd = "cd " + quote(dir) + " && " + quote(WebdbProgram());
  for (const std::string& a : args)
    cmd += " " + quote(a);
  cmd += " </dev/null >" + quote(dir + "/program.out") + " 2>" + quote(dir + "/program.err");
  const int status = std::system(cmd.c_str());
  ProgramOutcome o;
  o.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  o.out = read(dir + "/program.out");
  o.err = read(dir + "/program.err");
  return o;
}

}  // namespace webdb::testing
