// The `webdb rest` subcommand against the in-process HTTP service.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "support/http_service.h"

namespace webdb {
namespace {

namespace fs = std::filesystem;

// Result of one run: the exit code (-1 when the process did not exit normally) and everything
// written to standard output and standard error.
struct CliRun {
  int code = -1;
  std::string out;
  std::string err;
};

// Reads the whole file as bytes. A file that cannot be opened gives an empty string.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class RestCliTest : public ::testing::Test {
protected:
  // A missing program binary skips each test rather than failing it.
  void SetUp() override {
    if (!fs::exists(program_)) GTEST_SKIP() << "webdb program not built at " << program_;
  }
  // Runs `webdb rest <args>` (args are shell words) and captures both outputs.
  CliRun Rest(const std::string& args) {
    // Output files are named after this process's id, so test processes running at once do not
    // share them. They are removed after reading. args is pasted into a shell command unquoted, so
    // the shell interprets any quoting inside it.
    const fs::path dir = fs::temp_directory_path();
    const std::string tag = std::to_string(::getpid());
    const fs::path out = dir / ("webdb_rest_out_" + tag), err = dir / ("webdb_rest_err_" + tag);
    const std::string cmd = program_.string() + " rest " + args + " >" + out.string() + " 2>" + err.string();
    // std::system runs the command through the shell, which performs the redirections. Its raw
    // status must be unpacked with WIFEXITED and WEXITSTATUS.
    const int status = std::system(cmd.c_str());
    CliRun r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(out), Slurp(err)};
    fs::remove(out);
    fs::remove(err);
    return r;
  }

  fs::path program_ = fs::path(WEBDB_BINARY_DIR) / "webdb";
  // Each test gets its own service, and every request goes to its BaseUrl.
  test::HttpService service_;
};

TEST_F(RestCliTest, PrintsTheAnswerBody) {
  const CliRun r = Rest("GET " + service_.BaseUrl() + "/json");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{\"id\":7,\"name\":\"Ann\"}\n");
}

TEST_F(RestCliTest, PrintsAJsonAnswerAsATable) {
  // The method is accepted in lower case. --table prints a JSON array of objects as columns named
  // after members, with the numbers right-aligned, text left-aligned and booleans as True/False.
  const CliRun r = Rest("get " + service_.BaseUrl() + "/array --table");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "id | name | active\n"
            "---+------+-------\n"
            " 1 | Ann  | True\n"
            " 2 | Bob  | False\n");
}

TEST_F(RestCliTest, SendsHeadersQueryBodyAndAuthentication) {
  // -H adds a header, -q a query pair, -d the body (sent as application/json by default) and -u
  // basic credentials.
  const CliRun r = Rest("POST " + service_.BaseUrl() + "/echo -H 'X-Trace: abc' -q a=1 -d '{\"k\": 1}' -u user:secret");
  ASSERT_EQ(r.code, 0) << r.err;
  const auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["method"], "POST");
  EXPECT_EQ(j["target"], "/echo?a=1");
  EXPECT_EQ(j["headers"]["X-Trace"], "abc");
  EXPECT_EQ(j["body"], "{\"k\": 1}");
  EXPECT_EQ(j["content_type"], "application/json");
  EXPECT_EQ(j["authorization"], "Basic dXNlcjpzZWNyZXQ=");

  const fs::path file = fs::temp_directory_path() / ("webdb_rest_body_" + std::to_string(::getpid()));
  std::ofstream(file) << "line one";
  // "-d @path" reads the body from that file, and --content-type replaces the default type.
  const CliRun f = Rest("PUT " + service_.BaseUrl() + "/echo -d @" + file.string() + " --content-type text/plain");
  fs::remove(file);
  ASSERT_EQ(f.code, 0) << f.err;
  EXPECT_EQ(nlohmann::json::parse(f.out)["body"], "line one");
  EXPECT_EQ(nlohmann::json::parse(f.out)["content_type"], "text/plain");

  // An empty -d is an empty body of its type, not a form built from -q.
  const CliRun e = Rest("POST " + service_.BaseUrl() + "/echo -q a=1 -d ''");
  ASSERT_EQ(e.code, 0) << e.err;
  EXPECT_EQ(nlohmann::json::parse(e.out)["body"], "");
  EXPECT_EQ(nlohmann::json::parse(e.out)["content_type"], "application/json");
  EXPECT_EQ(nlohmann::json::parse(e.out)["target"], "/echo?a=1");
}

TEST_F(RestCliTest, FailuresGoToStandardErrorWithExitCodeOne) {
  // An HTTP error status gives exit code 1 and nothing on standard output. Standard error gets
  // "webdb: " and the status, then the answer body on the next line.
  const CliRun notfound = Rest("GET " + service_.BaseUrl() + "/notfound");
  EXPECT_EQ(notfound.code, 1);
  EXPECT_EQ(notfound.out, "");
  EXPECT_EQ(notfound.err, "webdb: 404 Not Found\n{\"error\":\"no such thing\"}\n");

  // --table on an answer that is not JSON fails instead of printing the bytes.
  const CliRun table = Rest("GET " + service_.BaseUrl() + "/binary --table");
  EXPECT_EQ(table.code, 1);
  EXPECT_NE(table.err.find("no JSON"), std::string::npos) << table.err;

  // Only a nonzero code is required for an unknown method, not exactly 1.
  const CliRun bad = Rest("FETCH " + service_.BaseUrl() + "/json");
  EXPECT_NE(bad.code, 0);
  EXPECT_NE(bad.err.find("unknown method FETCH"), std::string::npos) << bad.err;

  // A content type without a body to describe is refused, not ignored.
  const CliRun type_alone = Rest("POST " + service_.BaseUrl() + "/json --content-type text/plain");
  EXPECT_EQ(type_alone.code, 1);
  EXPECT_NE(type_alone.err.find("--content-type"), std::string::npos) << type_alone.err;

  // Nothing listens on loopback port 1, so the connection fails. The transport error text keeps
  // its "TDB.GetRESTResult: " prefix.
  const CliRun refused = Rest("GET http://127.0.0.1:1/json");
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.err.find("TDB.GetRESTResult: "), std::string::npos) << refused.err;
}

TEST_F(RestCliTest, TableOfMixedTypesNamesTheMemberAndAnEmptyArrayIsAnEmptyTable) {
  // Rows whose member "n" differs in JSON type cannot form one column, and the error names that
  // member.
  const CliRun mixed = Rest("GET " + service_.BaseUrl() + "/mixed --table");
  EXPECT_EQ(mixed.code, 1);
  EXPECT_EQ(mixed.err, "webdb: member 'n' has values of different JSON types\n");

  const CliRun empty = Rest("GET " + service_.BaseUrl() + "/empty --table");
  EXPECT_EQ(empty.code, 0) << empty.err;
  // An empty array still prints a header line and a separator line, both empty, hence the two
  // newlines.
  EXPECT_EQ(empty.out, "\n\n");
  EXPECT_EQ(empty.err, "");
}

TEST_F(RestCliTest, HeaderInjectionAndOtherSchemesAreRefused) {
  // The shell's printf puts a real CR LF into the header value. The program must refuse it before
  // sending anything, so standard output stays empty.
  const CliRun injected =
      Rest("GET " + service_.BaseUrl() + "/echo -H \"$(printf 'X-A: 1\\r\\nCookie: injected=1')\"");
  EXPECT_EQ(injected.code, 1);
  EXPECT_EQ(injected.out, "");
  EXPECT_NE(injected.err.find("the value of header 'X-A' holds a carriage return"),
            std::string::npos)
      << injected.err;

  // A file URL is refused by scheme before any read, leaving standard output empty.
  const CliRun file = Rest("GET file:///etc/hostname");
  EXPECT_EQ(file.code, 1);
  EXPECT_EQ(file.out, "");
  EXPECT_NE(file.err.find("http or https only"), std::string::npos) << file.err;
}

}  // namespace
}  // namespace webdb
