// The test command host: one thread, short bounded waits, commands driven in arrival order.
#include "support/command_host.h"

#include <algorithm>
#include <chrono>

#include "webdb/command/db_command.h"
#include "webdb/command/db_connection_command.h"
#include "webdb/command/request_received_command.h"
#include "webdb/command/webdb_command.h"
#include "webdb/platform/guid.h"

namespace webdb::test {

// commands holds non-owning pointers; owned_ in the host owns the commands, so a command can move
// from one connection to another without being recreated.
struct CommandHost::Conn {
  std::unique_ptr<TIOHandler> io;
  std::vector<TWebDBCommand*> commands;  // commands that arrived on this connection
};

namespace {
// One id for the whole test process, put into every acknowledgement this host sends.
const std::string kServerId = NewGuidText();
}

// Command classes are registered before the thread starts reading; port 0 lets the listener pick a
// free port, read back here.
CommandHost::CommandHost() {
  RegisterCommandClasses();
  listener_.Listen("127.0.0.1", 0);
  port_ = listener_.Port();
  thread_ = std::thread([this] { Loop(); });
}

CommandHost::~CommandHost() {
  // The thread is joined before CloseAll so that conns_, list_ and owned_ are only ever touched by
  // one thread.
  stop_.store(true);
  thread_.join();
  CloseAll(true);
}

// The done counter is read before the action is stored, so the wait ends only after a loop pass
// has handled this request; after about 5000 rounds of 1 ms it returns regardless.
void CommandHost::Request(int action) {
  const int before = action_done_.load();
  action_.store(action);
  // Bounded: the loop serves a request within a few milliseconds.
  for (int i = 0; i < 5000 && action_done_.load() == before; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void CommandHost::WriteRaw(std::string bytes) {
  {
    std::lock_guard lock(raw_mutex_);
    // The bytes are queued before the request is stored, so the pass that takes the request has
    // them to write as well.
    raw_.push_back(std::move(bytes));
  }
  Request(kNone);
}

// forget_commands clears list_ before owned_ destroys the commands, so the list never holds freed
// pointers.
void CommandHost::CloseAll(bool forget_commands) {
  for (auto& c : conns_)
    c->io->Close();
  conns_.clear();
  if (forget_commands) {
    list_.Clear();
    owned_.clear();
  }
}

void CommandHost::Loop() {
  while (!stop_.load()) {
    // exchange resets the action to kIdle, so each request is handled by exactly one pass.
    const int action = action_.exchange(kIdle);
    // A short, bounded accept keeps the loop turning even when no client arrives.
    if (auto io = listener_.Accept(1)) {
      conns_.push_back(std::make_unique<Conn>());
      conns_.back()->io = std::move(io);
    }
    {
      std::lock_guard lock(raw_mutex_);
      for (const std::string& bytes : raw_)
        for (auto& c : conns_)
          c->io->WriteBytes(bytes);
      raw_.clear();
    }
    // kNone only reports done (used by WriteRaw); kDrop closes connections but keeps commands;
    // kRestart also forgets them.
    if (action != kIdle) {
      if (action != kNone)
        CloseAll(action == kRestart);
      action_done_.fetch_add(1);
    }
    // While paused, accepting, raw writes and requested actions still happen; only reading and
    // driving are skipped.
    if (paused_.load())
      continue;
    for (size_t i = 0; i < conns_.size(); ++i)
      ReadMessages(i);
    Drive();
  }
}

void CommandHost::ReadMessages(size_t conn_index) {
  Conn& c = *conns_[conn_index];
  try {
    if (!c.io->Connected()) {
      // The closed connection is removed at the end of the next Drive.
      c.io->Close();  // the peer went away
      return;
    }
    // Readable(0) polls without waiting, so every message already on the socket is read in this
    // pass.
    while (c.io->Readable(0)) {
      std::unique_ptr<TWebDBCommand> cmd =
          TWebDBCommand::Receive(c.io.get(), TWebDBCommand::TSide::sServer);
      received_.fetch_add(1);
      // An unrecognised message: the rest of what is readable is discarded and reading stops for
      // this pass.
      if (!cmd) {
        while (c.io->Readable(0))
          (void)c.io->ReadByte();
        return;
      }
      TRequestReceivedCommand ack(*cmd, kServerId);
      TWebDBCommand::Send(c.io.get(), ack);
      // A connection request under an id the host still holds re-binds that connection.
      if (dynamic_cast<TDBConnectionCommand*>(cmd.get())) {
        const int32_t held = list_.IndexOfRequestId(cmd->RequestId());
        if (held >= 0) {
          auto* conn = dynamic_cast<TDBConnectionCommand*>(list_.Items(held));
          for (auto& other : conns_)
            std::erase(other->commands, conn);
          c.commands.push_back(conn);
          if (conn->Connected())
            conn->SetWaitFor(TWebDBCommand::TWaitFor::wfSend);
          continue;
        }
      }
      // The list and the connection get raw pointers; ownership goes to owned_ last.
      list_.Add(cmd.get());
      c.commands.push_back(cmd.get());
      owned_.push_back(std::move(cmd));
    }
  } catch (const std::exception&) {
    c.io->Close();  // a broken or malformed connection: the host serves the others
  }
}

// One round over the list: work for commands in wfNone, answers for those in wfSend, and
// SQL commands retired once their answer went out.
void CommandHost::Drive() {
  // A command that reaches wfSend during its handling is sent in the same pass, on every
  // connection that lists it.
  for (int32_t i = 0; i < list_.Count(); ++i) {
    TWebDBCommand* cmd = list_.Items(i);
    if (cmd->WaitFor() == TWebDBCommand::TWaitFor::wfNone)
      cmd->DoHandle_Server_wfNone(list_);
    if (cmd->WaitFor() == TWebDBCommand::TWaitFor::wfSend) {
      for (auto& c : conns_) {
        if (std::find(c->commands.begin(), c->commands.end(), cmd) == c->commands.end())
          continue;
        try {
          TWebDBCommand::Send(c->io.get(), *cmd);
        } catch (const std::exception&) {
          c->io->Close();
        }
      }
    }
  }
  // Backwards, so Delete(i) shifts only entries already visited; a retired command is taken out of
  // every list before owned_ destroys it.
  for (int32_t i = list_.Count() - 1; i >= 0; --i) {
    TWebDBCommand* cmd = list_.Items(i);
    if (!cmd->ServerFinished())
      continue;
    list_.Delete(i);
    for (auto& c : conns_)
      std::erase(c->commands, cmd);
    std::erase_if(owned_, [cmd](const auto& p) { return p.get() == cmd; });
  }
  // Connections are dropped here but their commands stay in list_, which is what lets a
  // reconnecting client re-bind.
  std::erase_if(conns_, [](const auto& c) { return !c->io->Transport().IsOpen(); });
}

}  // namespace webdb::test
