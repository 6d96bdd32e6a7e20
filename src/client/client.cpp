// The client worker: job passes on the GUI thread and the worker that schedules them, waiting
// on the socket and a wake-up instead of a fixed sleep.
#include "webdb/client/client.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "webdb/client/remote.h"
#include "webdb/client/remote_rest.h"
#include "webdb/command/db_command.h"
#include "webdb/command/gui_wait.h"
#include "webdb/command/request_received_command.h"
#include "webdb/platform/application.h"
#include "webdb/platform/exceptions.h"

namespace webdb {
namespace {

constexpr int kIdleWaitMs =
    100;  // worker's wait with an empty queue: bounds noticing the application's end

bool IsFinal(TWebDBCommand::TWaitFor w) {
  return w == TWebDBCommand::TWaitFor::wfCompleated || w == TWebDBCommand::TWaitFor::wfPickup;
}

}  // namespace

TClient::TClient() : queue_(std::make_unique<TCommandListITS>()) {
  // The passes run on the GUI thread's queue; a client made elsewhere would never be served.
  if (!Application::Instance().IsGuiThread())
    throw Exception("TClient.Create: a client must be made on the GUI thread "
                    "(Application::BindGuiThread)");
  RegisterCommandClasses();
  remote::InstallRemoteSQL();
  remote::InstallRemoteREST();
  wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd_ < 0)
    throw Exception(std::string("TClient: no wake-up descriptor: ") + std::strerror(errno));
  ClientCreated();
  Start();
}

TClient::~TClient() {
  Terminate();
  Wake();
  Thread::WaitFor();  // serves the GUI queue meanwhile: the worker may wait in Synchronize
  queue_->FreeItems();
  if (client_access_)
    client_access_->Disconnect();
  client_access_.reset();
  ::close(wake_fd_);
}

void TClient::AddCommand(TWebDBCommand* Cmd, TWaitFor WaitFor) {
  Cmd->SetWaitFor(WaitFor);
  queue_->Add(Cmd);
  Cmd->SetCmdHandler(this);
  Wake();
}

void TClient::RemoveCommand(TWebDBCommand* cmd) {
  queue_->Remove(cmd);
}

bool TClient::ClientCreated() {
  if (!client_access_)
    client_access_ = std::make_unique<TTCPClient>();
  return client_access_ != nullptr;
}

void TClient::Wake() {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof one);
}

std::string TClient::WorkerError() const {
  std::lock_guard lock(poll_mutex_);
  if (!worker_error_.empty())
    return worker_error_;
  return Finished() ? FatalError() : std::string();
}

void TClient::PublishPollHandle() {
  TIOHandler* io = client_access_ ? client_access_->IOHandler() : nullptr;
  std::lock_guard lock(poll_mutex_);
  poll_fd_ = io ? io->Transport().PollHandle() : -1;
}

bool TClient::Reconnect() {
  bool ok = false;
  try {
    if (client_access_->IOHandler())
      client_access_->Disconnect();
    client_access_->Port = port_;
    client_access_->Password = password_;
    client_access_->Host = host_;
    client_access_->Username = username_;
    client_access_->IPVersion = ip_version_;
    client_access_->Connect();
    ok = client_access_->Connected();
    if (ok) {
      client_access_->IOHandler()->SetDefStringEncoding(TTextEncoding::UTF8);
      client_access_->IOHandler()->SetReadTimeout(kReadTimeoutMs);
    }
  } catch (...) {
    // an unreachable server: nothing is sent this pass; the commands stay in wfSend
  }
  PublishPollHandle();
  return ok;
}

// Closes the connection and tells every command that was sent on it and still waits.
void TClient::DropConnection(TCommandList& list) {
  try {
    client_access_->Disconnect();
  } catch (...) {
    // closing a broken socket: nothing more to do
  }
  PublishPollHandle();
  const std::string message = ConnectionLostText(host_, port_);
  for (int32_t i = 0; i < list.Count(); ++i) {
    TWebDBCommand* cmd = list.Items(i);
    if (cmd->WaitFor() == TWaitFor::wfRequestReceive || cmd->WaitFor() == TWaitFor::wfReceive)
      cmd->ConnectionLost(message);
  }
}

bool TClient::DoJobs() {
  if (!ClientCreated())
    return false;
  if (queue_->IsEmpty()) {
    if (client_access_->IOHandler()) {
      client_access_->Disconnect();
      PublishPollHandle();
    }
    return false;
  }
  if (Terminated())
    return false;

  TCommandList& list = queue_->Lock();
  struct Unlock {
    TCommandListITS& queue;
    ~Unlock() { queue.Unlock(); }
  } unlock{*queue_};

  try {
    const bool received = ReceiveStep(list);
    if (Terminated())
      return false;
    CompletionStep(list);
    if (Terminated())
      return false;
    bool ended = false;
    const bool sent = SendStep(list, ended);
    if (ended)
      return false;
    TIOHandler* io = client_access_->IOHandler();
    const bool input_waiting = io && !io->InputBufferIsEmpty();
    return input_waiting || ((received || sent) && !list.IsEmpty());
  } catch (const std::exception&) {
    // A read or write on a broken connection, or bytes that break the protocol: the stream
    // can no longer be trusted, so the connection goes and the worker carries on.
    DropConnection(list);
    CompletionStep(list);
    return true;  // the next pass reconnects for whatever waits to be sent
  }
}

// Reads at most one message when bytes are waiting; a connection the peer closed is dropped.
bool TClient::ReceiveStep(TCommandList& list) {
  TIOHandler* io = client_access_->IOHandler();
  if (!io)
    return false;
  if (!client_access_->Connected()) {
    DropConnection(list);
    return true;
  }
  if (io->InputBufferIsEmpty())
    return false;
  if (Terminated())
    return false;
  std::unique_ptr<TWebDBCommand> received =
      TWebDBCommand::Receive(io, TWebDBCommand::TSide::sClient);
  if (Terminated())
    return false;
  if (!received) {
    // An unknown function name: drop it with everything readable now.
    while (io->Readable(0))
      (void)io->ReadByte();
    return true;
  }
  if (dynamic_cast<TRequestReceivedCommand*>(received.get())) {
    // An acknowledgement is matched by request id alone.
    for (int32_t i = 0; i < list.Count(); ++i) {
      if (Terminated())
        return false;
      TWebDBCommand* cmd = list.Items(i);
      if (cmd->WaitFor() == TWaitFor::wfRequestReceive &&
          cmd->RequestId() == received->RequestId()) {
        cmd->RequestReceived(*received);
        break;
      }
    }
    return true;
  }
  for (int32_t i = 0; i < list.Count(); ++i) {
    if (Terminated())
      return false;
    TWebDBCommand* cmd = list.Items(i);
    if (cmd->WaitFor() == TWaitFor::wfReceive && cmd->DoHandleReceived(*received))
      return true;
  }
  if (Terminated())
    return false;
  received->DoHandleReceived(*received);  // nobody waits for it: offered to itself, then freed
  return true;
}

void TClient::CompletionStep(TCommandList& list) {
  for (int32_t i = 0; i < list.Count();) {
    TWebDBCommand* cmd = list.Items(i);
    if (!IsFinal(cmd->WaitFor())) {
      ++i;
      continue;
    }
    list.Delete(i);
    if (cmd->WaitFor() == TWaitFor::wfCompleated)
      delete cmd;  // the client's to free
  }
}

// Sends the first queued command that can go; true when one went. ended: no connection.
bool TClient::SendStep(TCommandList& list, bool& ended) {
  for (int32_t i = 0; i < list.Count(); ++i) {
    TWebDBCommand* cmd = list.Items(i);
    if (cmd->WaitFor() != TWaitFor::wfSend)
      continue;
    if (!client_access_->Connected() && !Reconnect()) {
      ended = true;
      return false;
    }
    if (TWebDBCommand::Send(client_access_->IOHandler(), *cmd))
      return true;
  }
  return false;
}

void TClient::Execute() {
  Application& app = Application::Instance();
  while (!Terminated() && !app.Terminated()) {
    bool more = false;
    try {
      Synchronize([this, &more] { more = DoJobs(); });
    } catch (const std::exception& e) {
      std::lock_guard lock(poll_mutex_);
      worker_error_ = e.what();  // kept for waiting calls; the worker goes on
    }
    if (Terminated())
      break;
    if (!more)
      WaitForWork();
  }
  if (!Terminated())
    Terminate();
}

// Blocks until the wake-up fires, the socket has bytes, or the pass interval (idle: a longer
// bound) passes. Polls its own duplicate of the socket, so a pass may close the original.
void TClient::WaitForWork() {
  const int timeout = queue_->IsEmpty() ? kIdleWaitMs : kPassIntervalMs;
  int fd = -1;
  {
    std::lock_guard lock(poll_mutex_);
    if (poll_fd_ >= 0)
      fd = ::dup(poll_fd_);
  }
  pollfd p[2] = {{wake_fd_, POLLIN, 0}, {fd, POLLIN, 0}};
  int r;
  do
    r = ::poll(p, fd >= 0 ? 2 : 1, timeout);
  while (r < 0 && errno == EINTR);
  if (fd >= 0)
    ::close(fd);
  uint64_t drained = 0;
  [[maybe_unused]] const ssize_t n = ::read(wake_fd_, &drained, sizeof drained);
}

bool TClient::WaitForCommand(TWebDBCommand& cmd, const std::function<bool()>& done,
                             double timeout_seconds, bool stays_queued) {
  WaitProcessingMessages([&] { return done() || Finished(); }, timeout_seconds,
                         "TClient.WaitForCommand");
  const bool ok = done();
  if (!ok || !stays_queued)
    RemoveCommand(&cmd);
  return ok;
}

}  // namespace webdb
