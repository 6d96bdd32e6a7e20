// The TCP client and listening socket on loopback: connect, notifications, errors.
#include <gtest/gtest.h>

#include "support/loopback.h"
#include "webdb/platform/exceptions.h"
#include "webdb/platform/tcp_client.h"
#include "webdb/platform/tcp_listener.h"

namespace webdb {
namespace {

TEST(TCP, ConnectExchangeAndDisconnectWithNotifications) {
  TTCPListener listener;
  // Port 0 asks the system for a free port; Port() reports the port actually bound, hence the
  // nonzero check.
  listener.Listen("127.0.0.1", 0);
  ASSERT_NE(listener.Port(), 0);
  TTCPClient client;
  // No Host is set, so the client's default host must reach the listener on 127.0.0.1.
  client.Port = listener.Port();
  int connected = 0, disconnected = 0;
  client.OnConnected = [&] { ++connected; };
  client.OnDisconnected = [&] { ++disconnected; };
  // Before Connect there is no IO handler at all, not merely a closed one.
  EXPECT_FALSE(client.Connected());
  EXPECT_EQ(client.IOHandler(), nullptr);
  client.Connect();
  EXPECT_TRUE(client.Connected());
  EXPECT_EQ(connected, 1);
  // Accept waits up to 5000 ms and returns null if no client arrives in that time.
  auto server = listener.Accept(5000);
  ASSERT_NE(server, nullptr);

  EXPECT_TRUE(client.IOHandler()->InputBufferIsEmpty());
  // Nothing has been sent yet, so a 10 ms wait finds no data.
  EXPECT_FALSE(client.IOHandler()->Readable(10));
  server->WriteLn("hello");
  EXPECT_TRUE(client.IOHandler()->Readable(5000));
  EXPECT_FALSE(client.IOHandler()->InputBufferIsEmpty());
  EXPECT_EQ(client.IOHandler()->ReadLn(), "hello");

  client.Disconnect();
  EXPECT_FALSE(client.Connected());
  EXPECT_EQ(disconnected, 1);
  // Disconnect on a closed client does nothing, so OnDisconnected fires only once in total.
  client.Disconnect();  // already closed: no second notification
  EXPECT_EQ(disconnected, 1);
  // The server end learns of the close only when it reads: ReadLn raises, and Connected is false
  // after that.
  EXPECT_THROW((void)server->ReadLn(), ESocketError);
  EXPECT_FALSE(server->Connected());
}

TEST(TCP, IPv6Loopback) {
  TTCPListener listener;
  try {
    listener.Listen("::1", 0, TIPVersion::Id_IPv6);
  } catch (const ESocketError& e) {
    // Machines without an IPv6 loopback skip the test rather than fail it.
    GTEST_SKIP() << "no IPv6 loopback here: " << e.Message();
  }
  TTCPClient client;
  client.Host = "::1";
  client.Port = listener.Port();
  client.IPVersion = TIPVersion::Id_IPv6;
  client.Connect();
  auto server = listener.Accept(5000);
  ASSERT_NE(server, nullptr);
  client.IOHandler()->WriteLn("six");
  EXPECT_EQ(server->ReadLn(), "six");
}

TEST(TCP, RefusedConnectNamesHostAndPort) {
  TTCPListener listener;
  listener.Listen("127.0.0.1", 0);
  const uint16_t port = listener.Port();
  // Closing the listener frees the port, so the connect is refused, and the error text must carry
  // host:port.
  listener.Close();  // nobody listens there now
  TTCPClient client;
  client.Port = port;
  try {
    client.Connect();
    FAIL();
  } catch (const ESocketError& e) {
    EXPECT_NE(e.Message().find("127.0.0.1:" + std::to_string(port)), std::string::npos) << e.Message();
  }
  EXPECT_FALSE(client.Connected());
}

TEST(TCP, ListenerOnEveryAddressAcceptsAClientThatConnectsByName) {
  TTCPListener any;
  // An empty address binds every local address, so a client resolving "localhost" reaches it by
  // name.
  any.Listen("", 0);
  TTCPClient client;
  client.Host = "localhost";
  client.Port = any.Port();
  client.Connect();
  EXPECT_NE(any.Accept(5000), nullptr);
}

TEST(TCP, AcceptTimesOutWithNothing) {
  TTCPListener listener;
  listener.Listen();
  // With no client pending, Accept returns null once its 10 ms have passed.
  EXPECT_EQ(listener.Accept(10), nullptr);
}

// A client connected over loopback to the accepted server end.
struct TCPLoopback : ::testing::Test, test::Loopback {};

TEST_F(TCPLoopback, ClientNoticesThatThePeerClosed) {
  server->WriteLn("last words");
  server.reset();
  // The peer's close does not yet show as a disconnect while unread data remains.
  EXPECT_TRUE(client.Connected());  // a line is still buffered
  EXPECT_EQ(client.IOHandler()->ReadLn(), "last words");
  // Polls for up to about 5 s (500 waits of 10 ms); the Readable calls are what let the client
  // notice the end of the stream.
  for (int i = 0; i < 500 && client.Connected(); ++i) (void)client.IOHandler()->Readable(10);
  EXPECT_FALSE(client.Connected());
  EXPECT_THROW((void)client.IOHandler()->ReadLn(), ESocketError);
}

TEST_F(TCPLoopback, WriteToAClosedPeerRaisesSocketError) {
  // Early writes may still be taken into socket buffers, so up to 64 MiB (1000 writes of 64 KiB)
  // are written until the failure surfaces as ESocketError.
  server.reset();  // the server end closes at once
  EXPECT_THROW(
      {
        for (int i = 0; i < 1000; ++i) client.IOHandler()->WriteBytes(std::string(65536, 'x'));
      },
      ESocketError);
}

TEST_F(TCPLoopback, ReadTimeOutEndsAMessageThatStallsHalfWay) {
  // -1 means no limit.
  EXPECT_EQ(server->ReadTimeout(), -1);  // waits as long as it takes unless told otherwise
  server->SetReadTimeout(20);
  client.IOHandler()->WriteBytes("half a li");
  try {
    (void)server->ReadLn();
    ADD_FAILURE() << "a stalled line was taken whole";
  } catch (const ESocketError& e) {
    EXPECT_EQ(e.Message(), "Read timed out after 20 ms.");
  }
  // The bytes read before the time-out are kept, so the completed line comes back whole.
  client.IOHandler()->WriteBytes("ne\r\n");  // what had arrived stays buffered
  EXPECT_EQ(server->ReadLn(), "half a line");
}

} // namespace
} // namespace webdb
