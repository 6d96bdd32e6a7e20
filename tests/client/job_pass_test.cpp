// One job pass at a time, driven directly on the GUI thread against a bare loopback listener:
// what a pass sends, receives, completes and frees.
#include <gtest/gtest.h>

#include <map>

#include "webdb/client/client.h"
#include "webdb/command/request_received_command.h"
#include "webdb/platform/tcp_listener.h"

namespace webdb {
namespace {

using WF = TWebDBCommand::TWaitFor;

// Records its own end, waits for its acknowledgement like the database commands, and can be
// told to refuse sending.
std::map<const void*, int> g_freed;  // freed probe -> answers it had taken
class TProbe : public TWebDBCommand {
public:
  TProbe() { SetFunc("Probe"); }
  ~TProbe() override { g_freed[this] = answers; }
  bool refuse = false;
  int answers = 0;
  bool CanSend() const override { return !refuse; }
  bool DoHandleReceived(TWebDBCommand& received) override {
    if (!TWebDBCommand::DoHandleReceived(received))
      return false;
    ++answers;
    return true;
  }

protected:
  bool SendData(TIOHandler* io) override {
    if (!TWebDBCommand::SendData(io))
      return false;
    SetWaitFor(WF::wfRequestReceive);
    return true;
  }
};
const bool kProbeRegistered = [] {
  RegisterCommandClasses();
  RegisterCommandClass<TProbe>("Probe");
  return true;
}();

class JobPass : public ::testing::Test {
protected:
  void SetUp() override {
    g_freed.clear();
    listener.Listen("127.0.0.1", 0);
    client = std::make_unique<TClient>();
    client->SetPort(listener.Port());
  }
  // The server end of the client's connection, accepted on first use.
  TIOHandler& Server() {
    if (!server)
      server = listener.Accept(5000);
    return *server;
  }
  static std::string Message(const TWebDBCommand& cmd) {
    return "Probe\r\n" + cmd.RequestId() + "\r\n";
  }

  TTCPListener listener;
  std::unique_ptr<TClient> client;
  std::unique_ptr<TIOHandler> server;
};

TEST_F(JobPass, OneCommandIsSentPerPassInQueueOrderAndARefusalHoldsNothingUp) {
  auto* refused = new TProbe;
  refused->refuse = true;
  auto* a = new TProbe;
  auto* b = new TProbe;
  for (TProbe* p : {refused, a, b})
    client->AddCommand(p, WF::wfSend);
  client->DoJobs();
  EXPECT_EQ(refused->WaitFor(), WF::wfNone);  // written nothing, out of the send step
  EXPECT_EQ(a->WaitFor(), WF::wfRequestReceive);
  EXPECT_EQ(b->WaitFor(), WF::wfSend);
  EXPECT_EQ(Server().ReadLn(), "Probe");
  EXPECT_EQ(Server().ReadLn(), a->RequestId());
  client->DoJobs();
  EXPECT_EQ(b->WaitFor(), WF::wfRequestReceive);
  EXPECT_EQ(Server().ReadLn(), "Probe");
  EXPECT_EQ(Server().ReadLn(), b->RequestId());
  EXPECT_TRUE(Server().InputBufferIsEmpty());
  client->RemoveCommand(refused);
  delete refused;
}

TEST_F(JobPass, AnswersBeforeTheAcknowledgementAreNotDeliveredAndFinishedCommandsLeave) {
  auto* a = new TProbe;
  auto* b = new TProbe;
  client->AddCommand(a, WF::wfSend);
  client->AddCommand(b, WF::wfSend);
  client->DoJobs();
  client->DoJobs();
  // a's answer before its acknowledgement: dropped. An acknowledgement nobody waits for: dropped.
  Server().WriteBytes(Message(*a));
  TRequestReceivedCommand stray;
  stray.SetFunc("RequestReceived");
  stray.SetRequestId("{00000000-0000-0000-0000-00000000000F}");
  TWebDBCommand::Send_RequestReceived(&Server(), stray, kEmptyGuidText);
  TRequestReceivedCommand ack(*a, kEmptyGuidText);
  TWebDBCommand::Send(&Server(), ack);
  for (int i = 0; i < 3; ++i)
    client->DoJobs();
  ASSERT_EQ(g_freed.count(a), 1u);  // acknowledged: complete, freed by the client
  EXPECT_EQ(g_freed[a], 0);
  // b picked up next to a completed command: both leave in one pass, only one is freed.
  auto* c = new TProbe;
  client->AddCommand(c, WF::wfCompleated);
  b->SetWaitFor(WF::wfPickup);
  client->DoJobs();
  EXPECT_TRUE(client->IsEmpty());
  EXPECT_EQ(g_freed.count(c), 1u);
  EXPECT_EQ(g_freed.count(b), 0u);
  delete b;
  // Nothing queued: the next pass closes the connection.
  EXPECT_TRUE(client->Connected());
  client->DoJobs();
  EXPECT_FALSE(client->Connected());
}

TEST_F(JobPass, TerminatedPassesOnlyCloseAndDestructionFreesEveryQueuedCommand) {
  auto* waiting = new TProbe;
  client->AddCommand(waiting, WF::wfSend);
  client->DoJobs();
  client->Terminate();
  auto* late = new TProbe;
  client->AddCommand(late, WF::wfSend);
  client->DoJobs();  // ends before the queue: nothing sent
  EXPECT_EQ(late->WaitFor(), WF::wfSend);
  client.reset();
  EXPECT_EQ(g_freed.count(waiting), 1u);
  EXPECT_EQ(g_freed.count(late), 1u);
}

}  // namespace
}  // namespace webdb
