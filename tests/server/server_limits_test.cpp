// A webdb-server with small limits: clients that break a limit or send malformed bytes are
// disconnected with a log line, and the server goes on serving everyone else.
#include <gtest/gtest.h>

#include <chrono>
#include <list>
#include <thread>

#include "raw_client.h"
#include "support/server_process.h"
#include "support/temp_dir.h"
#include "webdb/platform/exceptions.h"
#include "webdb/platform/guid.h"

namespace webdb {
namespace {

// One server process is shared by every test in this suite, so each test must leave it able to
// serve; the limits it is started with are what the byte cases below are sized against.
class ServerLimits : public ::testing::Test {
protected:
  // The limits are 4096 bytes per message, 512 per line, 4 connections at once, 2 s idle and 1 s
  // read time-outs; for example the 2000-character line breaks the 512 limit and the stream of
  // 100000 bytes breaks the 4096 limit.
  static void SetUpTestSuite() {
    data = new test::TempDir();
    server = new test::ServerProcess(
        data->Path(), {"--max-message-size", "4096", "--max-line-length", "512",
                       "--max-connections", "4", "--idle-timeout", "2", "--read-timeout", "1"});
  }
  static void TearDownTestSuite() {
    // An exit code of 0 shows the server outlived every misbehaving client; the log is printed
    // only if that fails.
    EXPECT_EQ(server->Stop(), 0) << server->Log();
    delete server;
    delete data;
  }
  // A well-behaved client still gets its answers.
  static void ExpectServing() {
    // A fresh connection each time, so a full connection table or a dropped socket from an earlier
    // case shows up here as a failure.
    test::RawClient good(server->Port());
    const std::string id = NewGuidText();
    ASSERT_EQ(good.Connect("ok.db", id), "");
    EXPECT_EQ(good.Value(id, "SELECT 6 * 7 AS v"), "42");
  }

  static test::TempDir* data;
  static test::ServerProcess* server;
};
test::TempDir* ServerLimits::data = nullptr;
test::ServerProcess* ServerLimits::server = nullptr;

// Four bytes, most significant first: BE32(100000) gives 00 01 86 A0, and BE32(0xFFFFFFF0u) read
// as a signed 32-bit count is -16.
std::string BE32(uint32_t n) {
  return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
          static_cast<char>(n)};
}

// Each of these bytes gets its sender disconnected at once (before any time-out).
TEST_F(ServerLimits, MalformedAndOversizedMessagesDropOnlyTheirSender) {
  // The CRLF on both sides lets the id slot in between a function name and the next field of the
  // message.
  const std::string id = "\r\n" + NewGuidText() + "\r\n";
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"garbage", std::string("\x01\x02\xff\xfe garbage\r\n", 14)},
      {"unknown function", "NoSuchFunction" + id},
      {"line too long", std::string(2000, 'A')},
      {"negative line count", "DBConnection" + id + BE32(0xFFFFFFF0u)},
      {"oversized stream", "DBCommand" + id + "1\r\n" + NewGuidText() + "\r\n" + BE32(100000)},
      {"negative stream count", "DBCommand" + id + "1\r\n" + NewGuidText() + "\r\n" + BE32(0x80000000u)},
      {"no request id", "DBConnection\r\n\r\n" + BE32(0)},
      {"unknown operation code", "DBCommand" + id + "9\r\n" + NewGuidText() + "\r\n" + BE32(0)},
      {"short connection block", "DBConnection" + id + BE32(2) + "Connect\r\n1\r\n"},
      {"item longer than its stream",
       "DBCommand" + id + "1\r\n" + NewGuidText() + "\r\n" + BE32(8) + std::string("\x40\x00\x00\x00xxxx", 8)},
  };
  // Each case gets its own connection; 900 ms is below the 1 s read time-out, so a close within it
  // must come from the bytes themselves.
  for (const auto& c : cases) {
    test::RawClient bad(server->Port());
    bad.SendBytes(c.bytes);
    EXPECT_TRUE(bad.ClosedByServer(900)) << c.name;
  }
  ExpectServing();
}

TEST_F(ServerLimits, SilentStalledAndSurplusClientsAreDisconnected) {
  const struct {
    const char* name;
    std::string bytes;
    // Upper bound in milliseconds for the close, chosen above the matching time-out (2 s idle, 1 s
    // read).
    int within_ms;
  } cases[] = {
      {"idle", "", 5000},
      {"stalled half-way", "DBConnection\r\n" + NewGuidText() + "\r\n" + BE32(10) + "Conn", 3500},
  };
  for (const auto& c : cases) {
    test::RawClient slow(server->Port());
    // An empty byte string means the client sends nothing and is only idle.
    if (!c.bytes.empty())
      slow.SendBytes(c.bytes);
    EXPECT_TRUE(slow.ClosedByServer(c.within_ms)) << c.name;
  }
  {
    // Four clients fill --max-connections; emplace_back builds each client in place from the port.
    std::list<test::RawClient> held;
    for (int i = 0; i < 4; ++i)
      held.emplace_back(server->Port());
    // Give the server the moment it needs to count them.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // A fifth connection is over the limit and must be closed without sending anything.
    test::RawClient surplus(server->Port());
    EXPECT_TRUE(surplus.ClosedByServer(900));
  }
  // The held clients closed at the end of the block above; the pause lets the server notice that
  // before a new client asks for a slot.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ExpectServing();
  // Each event seen above must have left its own line in the server log.
  const std::string log = server->Log();
  for (const char* line : {"too many connections", "idle for", "timed out", "opened", "closed"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

}  // namespace
}  // namespace webdb
