// The REST command's items and messages, the server's refusals (no hosts allowed, file
// parameters, malformed requests) and its host policy, without a network; the calls themselves
// run against a real HTTP service in the client tests.
#include <gtest/gtest.h>

#include <memory>

#include "support/bytes.h"
#include "webdb/command/command_list.h"
#include "webdb/command/rest_command.h"
#include "webdb/command/rest_host_policy.h"
#include "webdb/db/rest_result.h"
#include "webdb/db/rest_settings.h"
#include "webdb/db/tdb.h"
#include "webdb/platform/exceptions.h"

namespace webdb {
namespace {

using test::Bytes;
using test::Hex;
using K = TRESTRequestParameterKind;
using M = TRESTRequestMethod;
using CT = TRESTContentType;
using State = TRESTCommand::TRESTState;

// Writes cmd as a message and reads it back on the given side: the bytes on the line between.
std::unique_ptr<TWebDBCommand> Transfer(TWebDBCommand& cmd, TWebDBCommand::TSide side,
                                        std::string* wire = nullptr) {
  // The transport's ownership moves into the writer, so a raw pointer is kept to read what was
  // written.
  auto out = std::make_unique<TMemoryTransport>();
  TMemoryTransport* out_raw = out.get();
  TIOHandler writer(std::move(out));
  EXPECT_TRUE(TWebDBCommand::Send(&writer, cmd));
  if (wire) *wire = out_raw->Output();
  // The reader gets its own transport filled with the written bytes. Receive then builds a fresh
  // command as the chosen side would see it.
  TIOHandler reader(std::make_unique<TMemoryTransport>(out_raw->Output()));
  return TWebDBCommand::Receive(&reader, side);
}

TRESTCommand& AsREST(const std::unique_ptr<TWebDBCommand>& cmd) {
  // Records a test failure when the received command is not a TRESTCommand.
  auto* rest = dynamic_cast<TRESTCommand*>(cmd.get());
  EXPECT_NE(rest, nullptr);
  return *rest;
}

// The record the server's answer holds.
TRESTAnswer AnswerOf(TRESTCommand& server) {
  TRESTResult record;
  // The stream is rewound before loading, because it may still be positioned at the end after it
  // was written.
  server.Data().SetPosition(0);
  record.LoadFromStream(server.Data());
  TRESTAnswer a{record.ErrMsg, record.Content, record.ContentEncoding, record.ContentType,
                record.RawBytes};
  return a;
}

// The server host policy and TDB::RESTResults are shared between tests. The fixture saves the
// policy and empties the results before each test, then restores the policy and empties the
// results again afterwards.
class RESTCommandTest : public ::testing::Test {
protected:
  void SetUp() override {
    RegisterCommandClasses();
    saved_ = TRESTCommand::ServerHostPolicy();
    TDB::RESTResults().RemoveAll();
  }
  void TearDown() override {
    TRESTCommand::SetServerHostPolicy(saved_);
    TDB::RESTResults().RemoveAll();
  }
  TRESTHostPolicy saved_;
  // The command list handed to the server-side handler.
  TCommandList list_;
};

// The method and content-type items are four-byte little-endian ordinals: rmGET is 02 and
// ctAPPLICATION_JSON is 05.
TEST_F(RESTCommandTest, MethodAndContentTypeTravelAsFourLittleEndianBytes) {
  TRESTCommand cmd(0, "http://h", "/r", {}, nullptr, CT::ctAPPLICATION_JSON, M::rmGET, "u", "p");
  EXPECT_EQ(Hex(cmd.GetItem(TRESTCommand::kMethod)), "02 00 00 00");
  EXPECT_EQ(Hex(cmd.GetItem(TRESTCommand::kBodyContentType)), "05 00 00 00");
  EXPECT_EQ(cmd.GetMethod(TRESTCommand::kMethod), M::rmGET);
  cmd.SetItem(TRESTCommand::kMethod, Bytes({3, 0, 0}));  // short: the first ordinal
  EXPECT_EQ(cmd.GetMethod(TRESTCommand::kMethod), M::rmPOST);
  cmd.SetItem(TRESTCommand::kBodyContentType, Bytes({26, 1, 0, 0}));  // the lowest byte counts
  EXPECT_EQ(cmd.GetBContentType(TRESTCommand::kBodyContentType), CT::ctTEXT_PLAIN);
  EXPECT_EQ(cmd.Func(), "RESTCommand");
  EXPECT_EQ(cmd.State(), State::rsWFSetup);
  // The client waits longer than a REST call may take, so a slow call is not cut short.
  const TRESTSettings saved = GetRESTSettings();
  TRESTSettings slow = saved;
  // A 90,500 ms REST timeout is rounded up to 91 whole seconds, and then the answer margin is
  // added.
  slow.Timeout = std::chrono::milliseconds(90'500);
  SetRESTSettings(slow);
  // The timeout is taken when the command is constructed. Restoring the settings right after
  // construction does not change this command's TimeOut.
  TRESTCommand waits(0, "http://h", "", {}, nullptr, CT::ctNone, M::rmGET, "", "");
  SetRESTSettings(saved);
  EXPECT_EQ(waits.TimeOut(), 91 + TRESTCommand::kAnswerMarginSeconds);
  // A command built by this constructor is on the client side.
  EXPECT_EQ(cmd.Side(), TWebDBCommand::TSide::sClient);
}

TEST_F(RESTCommandTest, ParametersItemLayoutAndItsLimits) {
  TRESTCommand cmd;
  // An empty parameter list produces an empty item with no count, and that item decodes back to an
  // empty list.
  cmd.SetParameters(TRESTCommand::kParameters, {});
  EXPECT_EQ(cmd.GetItem(TRESTCommand::kParameters), "");
  EXPECT_TRUE(cmd.GetParameters(TRESTCommand::kParameters).empty());

  const TRESTParameters params = {
      TDB::RestParam("q", "a b&c", K::pkGETorPOST),
      TDB::RestParam("X-Id", "", K::pkHTTPHEADER, OptionBit(TRESTRequestParameterOption::poTransient)),
      TDB::RestParam("naïve", "wert €", K::pkCOOKIE)};
  cmd.SetParameters(TRESTCommand::kParameters, params);
  const TBytes& item = cmd.GetItem(TRESTCommand::kParameters);
  ASSERT_GE(item.size(), 8u);
  // The layout is a little-endian count of 3 followed, for each parameter, by a four-byte
  // little-endian length and then its GetAsBytes form.
  EXPECT_EQ(Hex(item.substr(0, 4)), "03 00 00 00");
  const std::string first = params[0].GetAsBytes();
  // Writing the length as a single low byte assumes the first parameter's bytes number fewer than
  // 256.
  EXPECT_EQ(item.substr(4, 4), Bytes({static_cast<int>(first.size()), 0, 0, 0}));
  EXPECT_EQ(item.substr(8, first.size()), first);
  // All four fields, including options such as poTransient, must survive the round trip.
  const TRESTParameters back = cmd.GetParameters(TRESTCommand::kParameters);
  ASSERT_EQ(back.size(), 3u);
  for (size_t i = 0; i < back.size(); ++i) {
    EXPECT_EQ(back[i].Name, params[i].Name);
    EXPECT_EQ(back[i].Value, params[i].Value);
    EXPECT_EQ(back[i].Kind, params[i].Kind);
    EXPECT_EQ(back[i].Options, params[i].Options);
  }

  const struct {
    const char* name;
    std::string bytes;
  } bad[] = {{"count past the end", Bytes({2, 0, 0, 0, 0, 0, 0, 0})},
             {"negative count", Bytes({0xFF, 0xFF, 0xFF, 0xFF})},
             {"huge count", Bytes({0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0})},
             {"length past the end", Bytes({1, 0, 0, 0, 9, 0, 0, 0, 1})},
             {"negative length", Bytes({1, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF})}};
  for (const auto& c : bad) {
    cmd.SetItem(TRESTCommand::kParameters, c.bytes);
    EXPECT_THROW((void)cmd.GetParameters(TRESTCommand::kParameters), EProtocolError) << c.name;
  }
  // Three bytes cannot hold a count, so the item decodes as an empty list rather than an error.
  cmd.SetItem(TRESTCommand::kParameters, Bytes({1, 0, 0}));
  EXPECT_TRUE(cmd.GetParameters(TRESTCommand::kParameters).empty());
}

TEST_F(RESTCommandTest, BodyStreamTravelsWholeAndKeepsTheCallersPosition) {
  TStringStream body("{\"a\":1}");
  // The caller's stream is left at position 3. The command must still copy the whole body and must
  // put the position back to 3.
  body.SetPosition(3);
  TRESTCommand cmd(0, "http://h", "", {}, &body, CT::ctAPPLICATION_JSON, M::rmPOST, "", "");
  EXPECT_EQ(body.Position(), 3);
  EXPECT_EQ(cmd.GetItem(TRESTCommand::kBodyContent), "{\"a\":1}");

  TMemoryStream* first = cmd.GetStream(TRESTCommand::kBodyContent);
  EXPECT_EQ(first->Bytes(), "{\"a\":1}");
  // GetStream returns the body stream positioned at its end, 7 bytes in.
  EXPECT_EQ(first->Position(), 7);
  cmd.SetItem(TRESTCommand::kBodyContent, "xy");
  TMemoryStream* second = cmd.GetStream(TRESTCommand::kBodyContent);
  // Setting the item refills the existing stream object, so a pointer obtained earlier stays
  // valid.
  EXPECT_EQ(second, first);  // the same stream, refilled
  EXPECT_EQ(second->Bytes(), "xy");

  // A missing body and an empty stream both give an empty body item.
  TRESTCommand none(0, "http://h", "", {}, nullptr, CT::ctNone, M::rmGET, "", "");
  EXPECT_EQ(none.GetItem(TRESTCommand::kBodyContent), "");
  TMemoryStream empty;
  none.SetStream(TRESTCommand::kBodyContent, &empty);
  EXPECT_EQ(none.GetItem(TRESTCommand::kBodyContent), "");
}

TEST_F(RESTCommandTest, RequestIsOneCountedStreamOfItemsZeroToSeven) {
  TRESTCommand cmd(4, "http://h", "/r", {TDB::RestParam("a", "1", K::pkGETorPOST)}, nullptr,
                   CT::ctNone, M::rmDELETE, "ann", "pw");
  std::string wire;
  std::unique_ptr<TWebDBCommand> received = Transfer(cmd, TWebDBCommand::TSide::sServer, &wire);
  // After sending, the client waits for the server to acknowledge the request before any answer is
  // expected.
  EXPECT_EQ(cmd.State(), State::rsWFResult);
  EXPECT_EQ(cmd.WaitFor(), TWebDBCommand::TWaitFor::wfRequestReceive);

  // The message is the function name and the request id, each on its own CRLF line, then a
  // four-byte big-endian payload length and then the payload. Item lengths inside the payload are
  // little-endian.
  const std::string head = "RESTCommand\r\n" + cmd.RequestId() + "\r\n";
  ASSERT_EQ(wire.substr(0, head.size()), head);
  const std::string& payload = cmd.Data_MemoryStream().Bytes();
  const auto n = static_cast<uint32_t>(payload.size());
  EXPECT_EQ(wire.substr(head.size(), 4),
            Bytes({static_cast<int>(n >> 24), static_cast<int>((n >> 16) & 255),
                   static_cast<int>((n >> 8) & 255), static_cast<int>(n & 255)}));
  EXPECT_EQ(wire.substr(head.size() + 4), payload);  // no further lines
  // The first record: item 0 (BaseURL), little-endian length then bytes.
  EXPECT_EQ(payload.substr(0, 12), Bytes({8, 0, 0, 0}) + "http://h");

  TRESTCommand& server = AsREST(received);
  EXPECT_EQ(server.State(), State::rsWFSetup);
  EXPECT_EQ(server.WaitFor(), TWebDBCommand::TWaitFor::wfNone);
  // The result index given on the client side (4 here) is not sent, so the server's copy holds -1.
  EXPECT_EQ(server.ResultIndex(), -1);
  EXPECT_EQ(server.GetItemStr(TRESTCommand::kBaseURL), "http://h");
  EXPECT_EQ(server.GetItemStr(TRESTCommand::kResource), "/r");
  EXPECT_EQ(server.GetMethod(TRESTCommand::kMethod), M::rmDELETE);
  EXPECT_EQ(server.GetItemStr(TRESTCommand::kUserName), "ann");
  EXPECT_EQ(server.GetItemStr(TRESTCommand::kPassword), "pw");
  ASSERT_EQ(server.GetParameters(TRESTCommand::kParameters).size(), 1u);
}

// Refusals come back as error records at once, without any call being made.
TEST_F(RESTCommandTest, ServerRefusalsAreErrorRecords) {
  struct Case {
    const char* name;
    // An empty allow string leaves the policy without entries, and such a policy refuses every
    // host.
    const char* allow;  // "" allows nothing
    TRESTParameters params;
    const char* error_part;
  } cases[] = {
      {"no hosts allowed", "", {}, kRESTNotEnabledText},
      {"file parameter", "127.0.0.1", {TDB::RestParam("f", "/etc/passwd", K::pkFILE)}, "file parameter \"f\""},
  };
  for (const Case& c : cases) {
    TRESTHostPolicy policy;
    if (*c.allow) policy.Allow(c.allow);
    TRESTCommand::SetServerHostPolicy(policy);
    TRESTCommand cmd(0, "http://127.0.0.1:1", "", c.params, nullptr, CT::ctNone, M::rmPOST, "", "");
    std::unique_ptr<TWebDBCommand> received = Transfer(cmd, TWebDBCommand::TSide::sServer);
    TRESTCommand& server = AsREST(received);
    // The handler returns true, the command is marked completed with an error and waits to be
    // sent, and the refusal text is placed in its answer record.
    EXPECT_TRUE(server.DoHandle_Server_wfNone(list_)) << c.name;
    EXPECT_EQ(server.State(), State::rsCompleatedErr) << c.name;
    EXPECT_EQ(server.WaitFor(), TWebDBCommand::TWaitFor::wfSend) << c.name;
    EXPECT_NE(AnswerOf(server).ErrMsg.find(c.error_part), std::string::npos)
        << c.name << ": " << AnswerOf(server).ErrMsg;
    // The answer goes out once; then the host may drop the command.
    EXPECT_FALSE(server.ServerFinished());
    TIOHandler out(std::make_unique<TMemoryTransport>());
    EXPECT_TRUE(TWebDBCommand::Send(&out, server));
    EXPECT_EQ(server.WaitFor(), TWebDBCommand::TWaitFor::wfNone);
    EXPECT_TRUE(server.ServerFinished());
    // Once the answer has been sent, the handler has nothing left to do and returns false.
    EXPECT_FALSE(server.DoHandle_Server_wfNone(list_));
  }
}

TEST_F(RESTCommandTest, MalformedRequestIsAnsweredNotRaised) {
  TRESTHostPolicy policy;
  policy.Allow("127.0.0.1");
  TRESTCommand::SetServerHostPolicy(policy);
  // Items that end inside the third record; the message itself is whole.
  const std::string payload = Bytes({1, 0, 0, 0}) + "h" + Bytes({0, 0, 0, 0}) + Bytes({50, 0, 0, 0}) + "x";
  const uint32_t n = static_cast<uint32_t>(payload.size());
  const std::string wire = std::string("RESTCommand\r\n{00000000-0000-0000-0000-000000000001}\r\n") +
                           Bytes({0, 0, 0, static_cast<int>(n)}) + payload;
  TIOHandler reader(std::make_unique<TMemoryTransport>(wire));
  // Receive does not throw on the broken items. It returns a server command that has already
  // failed and is waiting to send its "malformed request" answer.
  std::unique_ptr<TWebDBCommand> received = TWebDBCommand::Receive(&reader, TWebDBCommand::TSide::sServer);
  TRESTCommand& server = AsREST(received);
  EXPECT_EQ(server.State(), State::rsCompleatedErr);
  EXPECT_EQ(server.WaitFor(), TWebDBCommand::TWaitFor::wfSend);
  EXPECT_NE(AnswerOf(server).ErrMsg.find("malformed request"), std::string::npos);
}

TEST_F(RESTCommandTest, AnswersLoadIntoTheRecordAndUnmatchedOnesAreDropped) {
  auto* record = new TRESTResult();
  // The record's index ties the command to the record that the answer must fill.
  TRESTCommand cmd(record->Index(), "http://h", "", {}, nullptr, CT::ctNone, M::rmGET, "", "");
  TIOHandler sink(std::make_unique<TMemoryTransport>());
  ASSERT_TRUE(TWebDBCommand::Send(&sink, cmd));
  // Acknowledging the request moves the client on to waiting for the answer itself.
  cmd.RequestReceived(cmd);
  EXPECT_EQ(cmd.WaitFor(), TWebDBCommand::TWaitFor::wfReceive);

  // The answer as a server writes it: the record's stream form (the worked example).
  TRESTCommand answer;
  // The answer is built the way a server builds it: server side, completed, and carrying the
  // client's request id. Its data is cleared before the record is written.
  answer.Init(TWebDBCommand::TSide::sServer, State::rsCompleated, "", "", {}, nullptr, CT::ctNone,
              M::rmPOST, "", "");
  answer.SetRequestId(cmd.RequestId());
  answer.Data_MemoryStream().Clear();
  TRESTAnswer a;
  a.Content = "{}";
  a.ContentType = "application/json";
  a.RawBytes = {0x7B, 0x7D};
  SaveRESTAnswer(a, answer.Data());
  EXPECT_EQ(answer.Data_MemoryStream().Bytes().size(), 40u);
  answer.SetWaitFor(TWebDBCommand::TWaitFor::wfSend);
  std::unique_ptr<TWebDBCommand> copy = Transfer(answer, TWebDBCommand::TSide::sClient);

  // A copy nobody waits for has no record: offered to itself, it touches nothing.
  auto* other = new TRESTResult();
  other->Content = "keep";
  // The received copy waits for nothing and has no record, so offering the copy to itself is
  // declined and another record's content stays "keep".
  EXPECT_FALSE(copy->DoHandleReceived(*copy));
  EXPECT_EQ(other->Content, "keep");

  // The waiting client takes the answer, loads content, type and raw bytes into its record, and
  // then waits for pickup.
  ASSERT_TRUE(cmd.DoHandleReceived(*copy));
  EXPECT_EQ(cmd.State(), State::rsCompleated);
  EXPECT_EQ(cmd.WaitFor(), TWebDBCommand::TWaitFor::wfPickup);
  EXPECT_TRUE(cmd.IsCompleated());
  EXPECT_FALSE(cmd.HasError());
  EXPECT_EQ(record->Content, "{}");
  EXPECT_EQ(record->ContentType, "application/json");
  EXPECT_EQ(record->RawBytes, (std::vector<uint8_t>{0x7B, 0x7D}));
  // Once answered, a repeated offer of the same copy is declined.
  EXPECT_FALSE(cmd.DoHandleReceived(*copy));  // answered once
}

TEST_F(RESTCommandTest, HostPolicyEntriesAndMatches) {
  TRESTHostPolicy policy;
  // A policy with no entries answers every check with the not-enabled text.
  EXPECT_EQ(policy.Check("http", "example.com", 80), kRESTNotEnabledText);
  for (const char* entry : {"api.example.com", "*.corp.test:8443", "127.0.0.1:9000", "[::1]:81", "Dot.Example."})
    policy.Allow(entry);
  const struct {
    const char* scheme;
    const char* host;
    int port;
    bool allowed;
  } cases[] = {
      {"http", "api.example.com", 80, true},      {"https", "API.Example.COM", 443, true},
      {"https", "api.example.com.", 8080, true},  {"http", "example.com", 80, false},
      {"http", "evil-api.example.com", 80, false}, {"https", "a.corp.test", 8443, true},
      {"https", "a.b.corp.test", 8443, true},     {"https", "corp.test", 8443, false},
      {"https", "a.corp.test", 443, false},       {"https", "xcorp.test", 8443, false},
      {"http", "127.0.0.1", 9000, true},          {"http", "127.0.0.1", 9001, false},
      {"http", "[::1]", 81, true},                {"http", "[::1]", 80, false},
      {"ftp", "api.example.com", 21, false},      {"http", "dot.example", 80, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(policy.Check(c.scheme, c.host, c.port).empty(), c.allowed)
        << c.scheme << "://" << c.host << ":" << c.port;
  EXPECT_EQ(policy.Check("http", "example.com", 80),
            "REST calls to example.com:80 are not allowed on this server");

  // Each of these is refused: an empty entry or empty host, a bare wildcard, an empty, zero,
  // out-of-range or non-numeric port, spaces, an unbracketed or unclosed IPv6 address, text after
  // the bracket, more than one wildcard, and a scheme prefix.
  for (const char* bad : {"", ":80", "*.", "host:", "host:0", "host:70000", "host:x", "a b",
                          "::1", "[::1", "[::1]x", "*.*.a", "http://a"}) {
    TRESTHostPolicy p;
    EXPECT_THROW(p.Allow(bad), EConvertError) << bad;
  }
}

}  // namespace
}  // namespace webdb
