// Messages of the line protocol: request ids, acknowledgements, the registry, item-stream
// records, the time-out on an injected clock, and messages over real loopback sockets.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "support/loopback.h"
#include "webdb/command/image_command.h"
#include "webdb/command/request_received_command.h"
#include "webdb/command/webdb_command.h"
#include "webdb/platform/bitmap.h"
#include "webdb/platform/exceptions.h"
#include "webdb/platform/memtable.h"
#include "webdb/platform/tcp_client.h"
#include "webdb/platform/tcp_listener.h"

namespace webdb {
namespace {

using WF = TWebDBCommand::TWaitFor;
using Side = TWebDBCommand::TSide;

// A command class the test registers, the same way the system registers its own.
class TEchoCommand : public TWebDBCommand {
public:
  // Gives the class the name it is registered under in kEchoRegistered, so Send writes
  // "EchoCommand" as the first line.
  TEchoCommand() { SetFunc("EchoCommand"); }
  std::string payload;

protected:
  // Writes the base lines first; if the base Send part fails, nothing of the payload is written
  // and the failure is passed on.
  bool SendData(TIOHandler* io) override {
    if (!TWebDBCommand::SendData(io)) return false;
    io->WriteLn(payload);
    return true;
  }
  // The base lines, name and request id, are read before the payload, mirroring the order SendData
  // writes them in.
  bool ReceiveData(TIOHandler* io) override {
    TWebDBCommand::ReceiveData(io);
    payload = io->ReadLn();
    return true;
  }
};
// Registered once for the test program, after the system's own classes.
const bool kEchoRegistered = [] {
  RegisterCommandClasses();
  RegisterCommandClass<TEchoCommand>("EchoCommand");
  return true;
}();

// An I/O handler over a byte buffer: reads input, collects output.
struct MemIO {
  // The raw transport pointer is taken before the unique_ptr is moved into the handler. It stays
  // valid only as long as io owns the transport.
  explicit MemIO(std::string input = {}) {
    auto t = std::make_unique<TMemoryTransport>(std::move(input));
    transport = t.get();
    io = std::make_unique<TIOHandler>(std::move(t));
  }
  const std::string& Out() const { return transport->Output(); }
  TMemoryTransport* transport;
  std::unique_ptr<TIOHandler> io;
};

// The current time in days, as the clock the commands see: one second is 1.0 / 86400.
double g_now = 0;
double FakeNow() { return g_now; }

class FakeClock : public ::testing::Test {
protected:
  // Every FakeClock test starts at day 45000 with the command clock redirected to g_now. TearDown
  // restores the real clock by passing nullptr.
  void SetUp() override {
    g_now = 45000.0;
    TWebDBCommand::SetClock(&FakeNow);
  }
  void TearDown() override { TWebDBCommand::SetClock(nullptr); }
};

TEST(WebDBCommand, FreshCommandDefaults) {
  TWebDBCommand cmd;
  EXPECT_EQ(cmd.WaitFor(), WF::wfNone);
  EXPECT_EQ(cmd.Side(), Side::sServer);
  EXPECT_EQ(cmd.TimeOut(), 20);
  EXPECT_EQ(cmd.SentTime(), 0);
  EXPECT_EQ(cmd.ServerId(), "{00000000-0000-0000-0000-000000000000}");
  // A fresh command starts with equal client and server ids.
  EXPECT_EQ(cmd.ClientId(), cmd.ServerId());
  EXPECT_EQ(cmd.CmdHandler(), nullptr);
  EXPECT_EQ(cmd.Data().Size(), 0);
  EXPECT_FALSE(cmd.IsTimeOut());
}

TEST(WebDBCommand, SendGivesARequestIdOnceAndWritesTwoLines) {
  MemIO m;
  TWebDBCommand cmd;
  cmd.SetFunc("Plain");
  // The first Send assigns a brace-wrapped upper-case GUID as the request id and moves the command
  // to wfReceive with a nonzero sent time.
  ASSERT_TRUE(cmd.Send(m.io.get()));
  EXPECT_TRUE(std::regex_match(cmd.RequestId(), std::regex(R"(\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\})")))
      << cmd.RequestId();
  EXPECT_EQ(m.Out(), "Plain\r\n" + cmd.RequestId() + "\r\n");
  EXPECT_EQ(cmd.WaitFor(), WF::wfReceive);
  EXPECT_NE(cmd.SentTime(), 0);
  const std::string id = cmd.RequestId();
  // The static Send on a command that already has a request id keeps it rather than making a new
  // one.
  ASSERT_TRUE(TWebDBCommand::Send(m.io.get(), cmd));
  EXPECT_EQ(cmd.RequestId(), id);
}

TEST(WebDBCommand, NothingIsWrittenWithoutHandlerOrRequestId) {
  TWebDBCommand cmd;
  // With a null handler, Send fails before it assigns a request id or changes the wait state.
  EXPECT_FALSE(cmd.Send(nullptr));
  EXPECT_TRUE(cmd.RequestId().empty());
  EXPECT_EQ(cmd.WaitFor(), WF::wfNone);
  MemIO m;
  EXPECT_FALSE(TWebDBCommand::Send_RequestReceived(m.io.get(), cmd, kEmptyGuidText));
  EXPECT_FALSE(TWebDBCommand::Send_RequestReceived(nullptr, cmd, kEmptyGuidText));
  EXPECT_EQ(m.Out(), "");
  EXPECT_EQ(TWebDBCommand::Receive(nullptr, Side::sClient), nullptr);
}

TEST(WebDBCommand, AcknowledgementBytesAreTheSameBothWays) {
  const std::string rid = "{11111111-2222-4333-8444-555555555555}";
  const std::string sid = "{AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE}";
  // The acknowledgement is the name line, the request id line, a four-byte big-endian prefix
  // holding 2, the server id and the status "Ok".
  const std::string golden = "RequestReceived\r\n" + rid + "\r\n" + std::string("\0\0\0\x02", 4) + sid + "\r\nOk\r\n";
  TWebDBCommand request;
  request.SetRequestId(rid);
  TRequestReceivedCommand ack(request, sid);
  // A newly built acknowledgement waits to be sent; a successful Send moves it to wfCompleated.
  EXPECT_EQ(ack.WaitFor(), WF::wfSend);
  MemIO a;
  ASSERT_TRUE(TWebDBCommand::Send(a.io.get(), ack));
  EXPECT_EQ(a.Out(), golden);
  EXPECT_EQ(ack.WaitFor(), WF::wfCompleated);

  ack.SetRequestId(rid);
  MemIO b;
  // Send_RequestReceived writes exactly the bytes the acknowledgement's own Send wrote.
  ASSERT_TRUE(TWebDBCommand::Send_RequestReceived(b.io.get(), ack, sid));
  EXPECT_EQ(b.Out(), golden);

  MemIO r(golden);
  // A received acknowledgement is already wfCompleated and takes the side given to Receive.
  auto got = TWebDBCommand::Receive(r.io.get(), Side::sClient);
  ASSERT_NE(dynamic_cast<TRequestReceivedCommand*>(got.get()), nullptr);
  EXPECT_EQ(got->RequestId(), rid);
  EXPECT_EQ(got->ServerId(), sid);
  EXPECT_EQ(got->WaitFor(), WF::wfCompleated);
  EXPECT_EQ(got->Side(), Side::sClient);

  // The acknowledged command completes and takes the server id over.
  request.SetWaitFor(WF::wfRequestReceive);
  // The request is set to wfRequestReceive first. RequestReceived then completes it and copies the
  // acknowledgement's server id.
  request.RequestReceived(*got);
  EXPECT_EQ(request.WaitFor(), WF::wfCompleated);
  EXPECT_EQ(request.ServerId(), sid);
}

TEST(WebDBCommand, AcknowledgementSecondLineDecides) {
  struct Case {
    std::string second;
    bool ok;
  };
  // The status comparison ignores letter case but not spaces: "Ok " fails. A failed status leaves
  // wfNone, yet the server id is still read.
  for (const Case& c : {Case{"OK", true}, Case{"ok", true}, Case{"Ok ", false}, Case{"No", false}}) {
    MemIO m("RequestReceived\r\n{R}\r\n" + std::string("\0\0\0\x02", 4) + "{S}\r\n" + c.second + "\r\n");
    auto got = TWebDBCommand::Receive(m.io.get(), Side::sClient);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->ServerId(), "{S}");
    EXPECT_EQ(got->WaitFor(), c.ok ? WF::wfCompleated : WF::wfNone) << c.second;
  }
  // A prefix of 1 where the acknowledgement needs 2 makes Receive throw EArgumentOutOfRange.
  MemIO one("RequestReceived\r\n{R}\r\n" + std::string("\0\0\0\x01", 4) + "{S}\r\n");
  EXPECT_THROW((void)TWebDBCommand::Receive(one.io.get(), Side::sClient), EArgumentOutOfRange);
}

TEST(WebDBCommand, RegistryIgnoresLetterCaseAndKeepsTheNameAsRead) {
  // Registry lookup ignores case but must match the whole name: a trailing space or an empty name
  // finds nothing.
  EXPECT_NE(TWebDBCommand::GetFunctionClass("image"), nullptr);
  EXPECT_NE(TWebDBCommand::GetFunctionClass("REQUESTRECEIVED"), nullptr);
  EXPECT_EQ(TWebDBCommand::GetFunctionClass("Image "), nullptr);
  EXPECT_EQ(TWebDBCommand::GetFunctionClass(""), nullptr);

  MemIO m("echocommand\r\n{R}\r\nhello\r\n");
  // Receive keeps the name exactly as read in lowercase. A received command has no wait state and
  // no sent time.
  auto got = TWebDBCommand::Receive(m.io.get(), Side::sServer);
  auto* echo = dynamic_cast<TEchoCommand*>(got.get());
  ASSERT_NE(echo, nullptr);
  EXPECT_EQ(echo->Func(), "echocommand");
  EXPECT_EQ(echo->RequestId(), "{R}");
  EXPECT_EQ(echo->payload, "hello");
  EXPECT_EQ(echo->WaitFor(), WF::wfNone);
  EXPECT_EQ(echo->SentTime(), 0);
}

// An unknown name gives nullptr after only the name line is consumed, so the request id line is
// still the next thing read.
TEST(WebDBCommand, UnregisteredNameReadsOnlyTheFirstLine) {
  MemIO m("NoSuchCommand\r\n{R}\r\nrest");
  EXPECT_EQ(TWebDBCommand::Receive(m.io.get(), Side::sClient), nullptr);
  EXPECT_EQ(m.io->ReadLn(), "{R}");
}

TEST_F(FakeClock, TimeOutCountsWholeSecondsSinceTheLastSend) {
  MemIO m;
  TWebDBCommand cmd;
  cmd.SetFunc("Plain");
  // Sending records g_now, 45000.0, as the sent time.
  ASSERT_TRUE(cmd.Send(m.io.get()));
  EXPECT_EQ(cmd.SentTime(), 45000.0);
  const double second = 1.0 / 86400.0;
  // 20.9 seconds truncate to 20 waited seconds, which is not past the 20-second time-out. At 21 it
  // is.
  g_now = 45000.0 + 20.9 * second;
  EXPECT_EQ(cmd.WaitedTime(), 20);
  EXPECT_FALSE(cmd.IsTimeOut());
  g_now = 45000.0 + 21.0 * second;
  EXPECT_EQ(cmd.WaitedTime(), 21);
  EXPECT_TRUE(cmd.IsTimeOut());
  // Re-sending stamps the current g_now as the new sent time, so the waited time starts again from
  // zero.
  ASSERT_TRUE(cmd.Send(m.io.get()));  // a re-send restarts the time-out
  EXPECT_FALSE(cmd.IsTimeOut());
  // With a time-out of 0, a single elapsed second is already too long.
  cmd.SetTimeOut(0);
  g_now += second;
  EXPECT_TRUE(cmd.IsTimeOut());
}

TEST_F(FakeClock, UnsentCommandNeverTimesOut) {
  TWebDBCommand cmd;
  // Without a sent time, WaitedTime stays 0 however late the clock reads.
  g_now = 99999.0;
  EXPECT_EQ(cmd.WaitedTime(), 0);
  EXPECT_FALSE(cmd.IsTimeOut());
}

TEST(WebDBCommand, ItemStreamRecords) {
  TWebDBCommand cmd;
  // Each record is a four-byte little-endian length followed by that many bytes: 0 gives four zero
  // bytes, and "abc" gives length 3 then the text.
  cmd.WriteItemDataMem(0);
  EXPECT_EQ(cmd.Data_MemoryStream().Bytes(), std::string(4, '\0'));
  cmd.SetItemStr(1, "abc");
  cmd.WriteItemDataMem(1);
  EXPECT_EQ(cmd.Data_MemoryStream().Bytes(), std::string("\0\0\0\0\x03\0\0\0abc", 11));

  TWebDBCommand other;
  other.SetItemStr(3, "old");
  other.SetItemStr(4, "old");
  TMemoryStream src(cmd.Data_MemoryStream().Bytes());
  // Records are read in the order written: item 3 gets the empty one, item 4 gets "abc".
  other.ReadItemDataMem(3, &src);
  other.ReadItemDataMem(4, &src);
  EXPECT_EQ(other.GetItemLen(3), 0);
  EXPECT_EQ(other.GetItemStr(4), "abc");

  // Records that end early raise and leave the item alone.
  for (const std::string& bad : {std::string("\x01\0", 2), std::string("\x05\0\0\0ab", 6),
                                 std::string("\xFF\xFF\xFF\xFF", 4)}) {
    TMemoryStream s(bad);
    EXPECT_THROW(other.ReadItemDataMem(4, &s), EProtocolError);
    EXPECT_EQ(other.GetItemStr(4), "abc");
  }
}

TEST(WebDBCommand, SetDataTakesBitmapsOnly) {
  TWebDBCommand cmd;
  cmd.Data().WriteString("previous content that is longer than nothing");
  try {
    // A null value throws with the message below, and the data stream is left untouched.
    cmd.SetData(nullptr);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "TWebDBCommand.SetData: Value not assigned!");
  }
  TMemTable table;
  try {
    // A non-bitmap value throws, naming its class. The earlier content survives both failed calls.
    cmd.SetData(&table);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "TWebDBCommand.SetData: Value type \"TMemTable\" can not assigned!");
  }
  EXPECT_EQ(cmd.Data_MemoryStream().Bytes(), "previous content that is longer than nothing");

  TBitmap bmp(2, 1);
  // A bitmap replaces the data with exactly what its SaveToStream writes.
  cmd.SetData(&bmp);
  TMemoryStream expected;
  bmp.SaveToStream(expected);
  EXPECT_EQ(cmd.Data_MemoryStream().Bytes(), expected.Bytes());
}

TEST(WebDBCommand, ImageMessageOfAOnePixelBitmap) {
  TBitmap white(1, 1);
  white.SetPixel(0, 0, 0xFFFFFF);
  TImageCommand image(&white);
  image.SetRequestId("{I}");
  MemIO m;
  ASSERT_TRUE(image.Send(m.io.get()));
  const unsigned char bmp[] = {0x42, 0x4D, 0x3A, 0, 0, 0, 0, 0, 0, 0, 0x36, 0, 0, 0, 0x28, 0, 0, 0, 1, 0,
                               0, 0, 1, 0, 0, 0, 1, 0, 0x18, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0x13, 0x0B,
                               0, 0, 0x13, 0x0B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0};
  // The four-byte big-endian prefix equals sizeof bmp (58) and comes before the bitmap bytes.
  EXPECT_EQ(m.Out(), "Image\r\n{I}\r\n" + std::string("\0\0\0\x3A", 4) +
                         std::string(reinterpret_cast<const char*>(bmp), sizeof bmp));
  MemIO r(m.Out());
  auto got = TWebDBCommand::Receive(r.io.get(), Side::sClient);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->Data_MemoryStream().Bytes(), std::string(reinterpret_cast<const char*>(bmp), sizeof bmp));
}

using test::Loopback;

TEST(WebDBCommand, MessagesTravelOverLoopbackBothWays) {
  Loopback lo;
  ASSERT_NE(lo.server, nullptr);
  TEchoCommand request;
  request.payload = "SELECT 1 -- ünïcode";
  // The client sends through its handler; the server side reads from lo.server.
  ASSERT_TRUE(request.Send(lo.client.IOHandler()));
  auto got = TWebDBCommand::Receive(lo.server.get(), Side::sServer);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(static_cast<TEchoCommand&>(*got).payload, request.payload);

  // The acknowledgement is built from the received command, so it carries that command's request
  // id.
  TRequestReceivedCommand ack(*got, "{SERVER}");
  ASSERT_TRUE(TWebDBCommand::Send(lo.server.get(), ack));
  TImageCommand image;
  TBitmap bmp(3, 2);
  bmp.SetPixel(2, 1, 0x123456);
  image.SetData(&bmp);
  image.SetRequestId(got->RequestId());
  ASSERT_TRUE(image.Send(lo.server.get()));
  // After a successful Send, an image command waits for an acknowledgement, wfRequestReceive, not
  // wfReceive.
  EXPECT_EQ(image.WaitFor(), WF::wfRequestReceive);

  auto got_ack = TWebDBCommand::Receive(lo.client.IOHandler(), Side::sClient);
  ASSERT_NE(got_ack, nullptr);
  // The acknowledgement arrives first on the client because the server sent it before the image.
  EXPECT_TRUE(request.DoHandleReceived(*got_ack));
  auto got_image = TWebDBCommand::Receive(lo.client.IOHandler(), Side::sClient);
  ASSERT_NE(dynamic_cast<TImageCommand*>(got_image.get()), nullptr);
  EXPECT_EQ(got_image->Data_MemoryStream().Bytes(), image.Data_MemoryStream().Bytes());
  // The received image's data stream is rewound to the start.
  EXPECT_EQ(got_image->Data().Position(), 0);
}

TEST(WebDBCommand, MessageSplitAcrossManySmallWritesIsReadWhole) {
  Loopback lo;
  ASSERT_NE(lo.server, nullptr);
  const std::string msg = "RequestReceived\r\n{R}\r\n" + std::string("\0\0\0\x02", 4) + "{S}\r\nOk\r\n";
  // One byte every 200 microseconds, so Receive must gather the message across many partial reads.
  std::thread writer([&] {
    for (char c : msg) {
      lo.client.IOHandler()->WriteBytes(std::string(1, c));
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  auto got = TWebDBCommand::Receive(lo.server.get(), Side::sServer);
  // Joined only after Receive returns, because Receive blocks until the whole message has arrived.
  writer.join();
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->RequestId(), "{R}");
  EXPECT_EQ(got->ServerId(), "{S}");
  EXPECT_EQ(got->WaitFor(), WF::wfCompleated);
}

TEST(WebDBCommand, PeerClosingMidMessageRaisesSocketError) {
  Loopback lo;
  ASSERT_NE(lo.server, nullptr);
  // The prefix announces 16 data bytes, but only 3 are sent before the client disconnects.
  lo.client.IOHandler()->WriteBytes("Image\r\n{R}\r\n" + std::string("\0\0\0\x10", 4) + "abc");
  lo.client.Disconnect();
  EXPECT_THROW((void)TWebDBCommand::Receive(lo.server.get(), Side::sServer), ESocketError);
}

} // namespace
} // namespace webdb
