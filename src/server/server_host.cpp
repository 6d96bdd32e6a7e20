// The server host: acceptor, one reader per TCP connection, one executor per open database,
// and a housekeeper for deadlines. Work is handed over as it arrives; nothing sleeps to poll.
#include "webdb/server/server_host.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <list>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "server/database_opener.h"
#include "server/executor.h"
#include "server/server_log.h"
#include "webdb/command/command_list.h"
#include "webdb/command/db_command.h"
#include "webdb/command/db_connection_command.h"
#include "webdb/command/request_received_command.h"
#include "webdb/platform/application.h"
#include "webdb/platform/connection.h"
#include "webdb/platform/exceptions.h"
#include "webdb/platform/guid.h"
#include "webdb/platform/message_limit.h"
#include "webdb/platform/tcp_listener.h"

namespace webdb {

using server::Executor;
using server::LogInfo;
using server::LogVerbose;
using Clock = std::chrono::steady_clock;
using TWaitFor = TWebDBCommand::TWaitFor;

namespace {

// How often the acceptor looks at the stop flag while no client connects.
constexpr int kAcceptWaitMs = 200;

// The bytes of command's message (as the class-level Send writes it), so that it goes out in
// one write and never interleaves with another message on the same connection.
std::string MessageBytes(TWebDBCommand& command) {
  auto transport = std::make_unique<TMemoryTransport>();
  TMemoryTransport* out = transport.get();
  TIOHandler io(std::move(transport));
  if (!TWebDBCommand::Send(&io, command))
    return {};
  return out->Output();
}

std::string PeerName(int fd) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (fd < 0 || ::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return "?";
  char text[INET6_ADDRSTRLEN] = "?";
  uint16_t port = 0;
  if (addr.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
    ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
    port = ntohs(a->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
    ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
    port = ntohs(a->sin6_port);
  }
  return std::string(text) + ":" + std::to_string(port);
}

}  // namespace

// One TCP connection. The reader thread owns the reading side of io; writes (acknowledgements
// from the reader, answers from executors) and closing go through write_mutex.
struct Peer {
  uint64_t id = 0;
  std::string name;
  std::unique_ptr<TIOHandler> io;
  int fd = -1;
  std::mutex write_mutex;  // guards writes on io, closed
  bool closed = false;
  std::thread reader;

  // Writes one whole message; false when the connection is closed or the write failed (the
  // connection is then closed).
  bool Write(const std::string& bytes) {
    std::lock_guard lock(write_mutex);
    if (closed || bytes.empty())
      return false;
    try {
      io->WriteBytes(bytes);
      return true;
    } catch (const std::exception& e) {
      LogInfo("connection " + name + ": write failed: " + e.what());
      ::shutdown(fd, SHUT_RDWR);  // the reader notices and ends
      return false;
    }
  }
  // Stops reading: the reader's wait ends as if the peer had closed. Writes still work.
  void StopReading() {
    std::lock_guard lock(write_mutex);
    if (!closed)
      ::shutdown(fd, SHUT_RD);
  }
  void Close() {
    std::lock_guard lock(write_mutex);
    if (closed)
      return;
    closed = true;
    io->Close();
  }
};

// One open database: its connection command (owned by the host's command table) and the
// executor that runs everything touching it, in arrival order.
struct Session {
  TDBConnectionCommand* conn = nullptr;
  std::shared_ptr<Peer> origin;             // guarded by Impl::mutex; null while orphaned
  Clock::time_point orphaned_since{};       // guarded by Impl::mutex; valid while origin is null
  bool retired = false;                     // guarded by Impl::mutex
  std::unique_ptr<Executor> executor = std::make_unique<Executor>();
};

struct TServerHost::Impl {
  explicit Impl(TServerOptions o) : options(std::move(o)) {}

  TServerOptions options;
  std::string server_id = NewGuidText();
  TTCPListener listener;
  std::string address;
  std::thread acceptor;
  std::thread housekeeper;
  std::atomic<bool> stopping{false};
  std::unique_ptr<Executor> general;  // commands of other classes, one at a time

  // Guards everything below, and every call of DoHandle_Server_wfNone that reads the list.
  std::mutex mutex;
  std::condition_variable hk_cv;  // wakes the housekeeper
  std::condition_variable peers_cv;  // a reader ended (Stop waits for all of them)
  bool hk_stop = false;
  TCommandList list;  // every command in flight, for lookups by request id
  std::unordered_map<TWebDBCommand*, std::unique_ptr<TWebDBCommand>> owned;
  std::unordered_map<TDBConnectionCommand*, std::shared_ptr<Session>> sessions;
  struct Pending {
    TDBCommand* cmd;
    std::shared_ptr<Peer> origin;
    Clock::time_point deadline;
  };
  std::vector<Pending> pending;  // SQL commands naming a connection not (yet) known
  std::list<std::shared_ptr<Peer>> peers;
  std::vector<std::shared_ptr<Peer>> ended_peers;      // reader finished; joined by housekeeper
  std::vector<std::shared_ptr<Session>> ended_sessions;  // executor to finish, command to free
  uint64_t next_peer_id = 1;

  void Accept();
  void Read(const std::shared_ptr<Peer>& peer);
  void Dispatch(std::unique_ptr<TWebDBCommand> cmd, const std::shared_ptr<Peer>& peer);
  void OpenJob(const std::shared_ptr<Session>& session);
  void RunJob(const std::shared_ptr<Session>& session, TDBCommand* cmd,
              const std::shared_ptr<Peer>& origin);
  void DriveJob(TWebDBCommand* cmd, const std::shared_ptr<Peer>& origin);
  void CloseJob(const std::shared_ptr<Session>& session);
  void Answer(TWebDBCommand& cmd, const std::shared_ptr<Peer>& to);
  void Retire(TWebDBCommand* cmd);
  void RetireSession(const std::shared_ptr<Session>& session, const char* why);
  void PeerEnded(const std::shared_ptr<Peer>& peer);
  void Housekeep();
  std::shared_ptr<Session> FindSession(const std::string& request_id);
};

// ---- accepting and reading ----

void TServerHost::Impl::Accept() {
  while (!stopping.load()) {
    std::unique_ptr<TIOHandler> io;
    try {
      io = listener.Accept(kAcceptWaitMs);
    } catch (const std::exception& e) {
      if (stopping.load())
        break;
      LogInfo(std::string("accept failed: ") + e.what());
      continue;
    }
    if (!io)
      continue;
    auto peer = std::make_shared<Peer>();
    peer->fd = io->Transport().PollHandle();
    peer->name = PeerName(peer->fd);
    peer->io = std::move(io);
    std::lock_guard lock(mutex);
    if (stopping.load() ||
        static_cast<int>(peers.size()) >= options.max_connections) {
      LogInfo("connection " + peer->name + " refused: " +
              (stopping.load() ? std::string("stopping")
                               : "too many connections (" +
                                     std::to_string(options.max_connections) + ")"));
      peer->Close();
      continue;
    }
    peer->id = next_peer_id++;
    // A client that stops reading its answers cannot hold an executor for ever.
    const timeval tv{options.read_timeout_seconds, 0};
    ::setsockopt(peer->fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    peer->io->SetMaxMessageSize(options.max_message_size);
    peer->io->SetMaxLineLength(options.max_line_length);
    peer->io->SetReadTimeout(options.read_timeout_seconds * 1000);
    peer->io->SetDefStringEncoding(TTextEncoding::UTF8);
    peers.push_back(peer);
    LogInfo("connection " + peer->name + " opened");
    peer->reader = std::thread([this, peer] { Read(peer); });
  }
}

void TServerHost::Impl::Read(const std::shared_ptr<Peer>& peer) {
  std::string why = "closed by the client";
  try {
    const int idle_ms = options.idle_timeout_seconds * 1000;
    for (;;) {
      if (!peer->io->Readable(idle_ms)) {
        if (stopping.load())
          why = "closed: the server stops";
        else if (peer->io->Connected())
          why = "closed: idle for " + std::to_string(options.idle_timeout_seconds) + " s";
        break;
      }
      std::unique_ptr<TWebDBCommand> cmd = TWebDBCommand::Receive(peer->io.get(), TWebDBCommand::TSide::sServer);
      if (!cmd) {
        why = "closed: unknown function name";
        break;
      }
      if (cmd->RequestId().empty()) {
        why = "closed: a " + cmd->Func() + " request without request id";
        break;
      }
      LogVerbose("connection " + peer->name + ": " + cmd->Func() + " " + cmd->RequestId());
      TRequestReceivedCommand ack(*cmd, server_id);
      if (!peer->Write(MessageBytes(ack)))
        break;
      Dispatch(std::move(cmd), peer);
    }
  } catch (const std::exception& e) {
    why = std::string("closed: ") + e.what();
  }
  LogInfo("connection " + peer->name + " " + why);
  PeerEnded(peer);
}

// ---- dispatch by command class ----

std::shared_ptr<Session> TServerHost::Impl::FindSession(const std::string& request_id) {
  const int32_t index = list.IndexOfRequestId(request_id);
  if (index < 0)
    return nullptr;
  auto* conn = dynamic_cast<TDBConnectionCommand*>(list.Items(index));
  const auto it = conn ? sessions.find(conn) : sessions.end();
  if (it == sessions.end() || it->second->retired)
    return nullptr;
  return it->second;
}

void TServerHost::Impl::Dispatch(std::unique_ptr<TWebDBCommand> cmd,
                                 const std::shared_ptr<Peer>& peer) {
  std::unique_lock lock(mutex);
  if (auto* conn = dynamic_cast<TDBConnectionCommand*>(cmd.get())) {
    if (std::shared_ptr<Session> held = FindSession(conn->RequestId())) {
      // The same request again (a client that reconnected): re-bind, answer as before.
      held->origin = peer;
      LogInfo("connection " + peer->name + ": database " + conn->RequestId() + " re-bound");
      held->executor->Post([this, held] {
        if (!held->conn->Connected())
          return;  // still opening: the open job answers the new origin
        std::shared_ptr<Peer> to;
        {
          std::lock_guard l(mutex);
          to = held->origin;
        }
        held->conn->SetWaitFor(TWaitFor::wfSend);
        Answer(*held->conn, to);
      });
      return;  // the copy just received is dropped
    }
    if (static_cast<int>(sessions.size()) >= options.max_databases) {
      // Refused without a thread of its own: answered "Error" on the general executor.
      TDBConnectionCommand* raw = conn;
      list.Add(raw);
      owned[raw] = std::move(cmd);
      const std::string why =
          "too many open databases on this server (" + std::to_string(options.max_databases) + ")";
      LogInfo("connection " + peer->name + ": database refused: " + why);
      general->Post([this, raw, peer, why] {
        server::RefuseNextOpen(why);
        raw->DoHandle_Server_wfNone(list);  // answers "Error" with why; reads nothing shared
        Answer(*raw, peer);
        Retire(raw);
      });
      return;
    }
    auto session = std::make_shared<Session>();
    session->conn = conn;
    session->origin = peer;
    list.Add(conn);
    sessions[conn] = session;
    owned[conn] = std::move(cmd);
    session->executor->Post([this, session] { OpenJob(session); });
    return;
  }
  TWebDBCommand* raw = cmd.get();
  list.Add(raw);
  owned[raw] = std::move(cmd);
  if (auto* sql = dynamic_cast<TDBCommand*>(raw)) {
    if (std::shared_ptr<Session> session = FindSession(sql->ConnectionId())) {
      session->executor->Post([this, session, sql, peer] { RunJob(session, sql, peer); });
    } else {
      pending.push_back({sql, peer,
                         Clock::now() + std::chrono::milliseconds(static_cast<int>(
                                            TDBCommand::kUnknownConnectionSeconds * 1000))});
      hk_cv.notify_one();
    }
    return;
  }
  // Any other command class drives itself through DoHandle_Server_wfNone and says by
  // ServerFinished when it may go. One whose work runs elsewhere (ServerBusy) wakes the host
  // when it ends, which drives it again. A wake can come after a round already took the work
  // and retired the command: it then finds the command gone and does nothing. A wake after
  // Stop finds the executor finished.
  raw->SetOnServerWake([this, raw, peer, id = raw->RequestId()] {
    general->Post([this, raw, peer, id] {
      {
        std::lock_guard lock(mutex);
        if (owned.find(raw) == owned.end() || raw->RequestId() != id)
          return;
      }
      DriveJob(raw, peer);
    });
  });
  general->Post([this, raw, peer] { DriveJob(raw, peer); });
}

// ---- jobs on executors ----

void TServerHost::Impl::OpenJob(const std::shared_ptr<Session>& session) {
  TDBConnectionCommand& conn = *session->conn;
  {
    // The list is passed but not read by a connection command; everything it touches is
    // this session's, and only its executor touches it.
    conn.DoHandle_Server_wfNone(list);
  }
  std::shared_ptr<Peer> to;
  {
    std::lock_guard lock(mutex);
    to = session->origin;
  }
  if (conn.Connected())
    LogInfo("database \"" + conn.DataBaseName() + "\" opened for " + (to ? to->name : "?"));
  else
    LogInfo("database \"" + conn.DataBaseName() + "\" not opened: " + conn.ErrorText());
  Answer(conn, to);
  if (conn.ServerFinished())
    RetireSession(session, "refused");
}

void TServerHost::Impl::RunJob(const std::shared_ptr<Session>& session, TDBCommand* cmd,
                               const std::shared_ptr<Peer>& origin) {
  {
    std::lock_guard lock(mutex);
    cmd->DoHandle_Server_wfNone(list);  // attaches it to its connection
  }
  if (cmd->State() == TDBCommand::TState::sWFSetup)
    cmd->Abort(kUnknownConnectionText);  // the connection did not open
  else if (cmd->State() == TDBCommand::TState::sWFRun)
    session->conn->DoHandle_Server_wfNone(list);  // runs the one attached command
  Answer(*cmd, origin);
  Retire(cmd);
}

void TServerHost::Impl::DriveJob(TWebDBCommand* cmd, const std::shared_ptr<Peer>& origin) {
  for (;;) {
    bool did = false;
    if (cmd->WaitFor() == TWaitFor::wfNone) {
      std::lock_guard lock(mutex);
      did = cmd->DoHandle_Server_wfNone(list);
    }
    if (cmd->WaitFor() == TWaitFor::wfSend) {
      Answer(*cmd, origin);
      did = true;
    }
    if (cmd->ServerFinished() || !did)
      break;
  }
  if (cmd->ServerFinished() || !cmd->ServerBusy())
    Retire(cmd);
}

// Rolls back what the client left open and frees the database, on the session's executor.
void TServerHost::Impl::CloseJob(const std::shared_ptr<Session>& session) {
  if (auto* db = dynamic_cast<TCustomConnection*>(session->conn->DB())) {
    try {
      if (db->Connected() && db->InTransaction()) {
        db->Rollback();
        LogInfo("database \"" + session->conn->DataBaseName() + "\": open transaction rolled back");
      }
      db->Close();
    } catch (const std::exception& e) {
      LogInfo("database \"" + session->conn->DataBaseName() + "\": closing failed: " + e.what());
    }
  }
}

void TServerHost::Impl::Answer(TWebDBCommand& cmd, const std::shared_ptr<Peer>& to) {
  if (cmd.WaitFor() != TWaitFor::wfSend)
    return;
  const std::string bytes = MessageBytes(cmd);  // moves the command past wfSend
  if (!to || !to->Write(bytes))
    LogVerbose(cmd.Func() + " " + cmd.RequestId() + ": answer dropped, its client is gone");
}

void TServerHost::Impl::Retire(TWebDBCommand* cmd) {
  std::unique_ptr<TWebDBCommand> gone;
  std::lock_guard lock(mutex);
  list.Remove(cmd);
  const auto it = owned.find(cmd);
  if (it != owned.end()) {
    gone = std::move(it->second);
    owned.erase(it);
  }
}

// Takes the session out of service; the housekeeper closes its database on its executor,
// finishes the executor and frees the connection command.
void TServerHost::Impl::RetireSession(const std::shared_ptr<Session>& session, const char* why) {
  std::lock_guard lock(mutex);
  if (session->retired)
    return;
  session->retired = true;
  list.Remove(session->conn);
  sessions.erase(session->conn);
  ended_sessions.push_back(session);
  LogVerbose("database " + session->conn->RequestId() + " retired: " + why);
  hk_cv.notify_one();
}

void TServerHost::Impl::PeerEnded(const std::shared_ptr<Peer>& peer) {
  if (!stopping.load())
    peer->Close();
  std::lock_guard lock(mutex);
  const auto now = Clock::now();
  for (auto& [conn, session] : sessions) {
    if (session->origin == peer) {
      session->origin = nullptr;
      session->orphaned_since = now;
    }
  }
  peers.remove(peer);
  ended_peers.push_back(peer);
  hk_cv.notify_one();
  peers_cv.notify_all();
}

// ---- deadlines and clean-up ----

void TServerHost::Impl::Housekeep() {
  std::unique_lock lock(mutex);
  for (;;) {
    // Threads that ended are joined outside the lock (their last steps may take it).
    std::vector<std::shared_ptr<Peer>> peers_done = std::move(ended_peers);
    std::vector<std::shared_ptr<Session>> sessions_done = std::move(ended_sessions);
    ended_peers.clear();
    ended_sessions.clear();
    if (!peers_done.empty() || !sessions_done.empty()) {
      lock.unlock();
      for (auto& p : peers_done) {
        if (p->reader.joinable())
          p->reader.join();
      }
      for (auto& s : sessions_done) {
        s->executor->Post([this, s] { CloseJob(s); });
        s->executor->Finish();
        Retire(s->conn);
      }
      lock.lock();
      continue;
    }
    if (hk_stop)
      return;

    const auto now = Clock::now();
    auto next = Clock::time_point::max();
    // SQL commands whose connection was unknown: sent on once it is there, answered
    // "unknown connection" at their deadline.
    for (size_t i = 0; i < pending.size();) {
      Pending p = pending[i];
      std::shared_ptr<Session> session = FindSession(p.cmd->ConnectionId());
      if (session) {
        session->executor->Post([this, session, p] { RunJob(session, p.cmd, p.origin); });
      } else if (now >= p.deadline) {
        p.cmd->Abort(kUnknownConnectionText);
        general->Post([this, p] {
          Answer(*p.cmd, p.origin);
          Retire(p.cmd);
        });
      } else {
        next = std::min(next, p.deadline);
        ++i;
        continue;
      }
      pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
    }
    // Databases of a closed connection: kept for a re-bind during the grace period.
    const auto grace = std::chrono::seconds(options.grace_seconds);
    std::vector<std::shared_ptr<Session>> expired;
    for (auto& [conn, session] : sessions) {
      if (session->origin)
        continue;
      if (now >= session->orphaned_since + grace)
        expired.push_back(session);
      else
        next = std::min(next, session->orphaned_since + grace);
    }
    if (!expired.empty()) {
      lock.unlock();
      for (auto& s : expired)
        RetireSession(s, "grace period over");
      lock.lock();
      continue;
    }
    if (next == Clock::time_point::max())
      hk_cv.wait(lock);
    else
      hk_cv.wait_until(lock, next);
  }
}

// ---- the host ----

TServerHost::TServerHost(TServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

TServerHost::~TServerHost() {
  Stop();
}

void TServerHost::Start() {
  Impl& im = *impl_;
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path data = fs::canonical(im.options.data_dir, ec);
  if (ec || !fs::is_directory(data))
    throw EArgumentOutOfRange("data folder \"" + im.options.data_dir + "\" is no folder");
  server::SetLogLevel(im.options.log_level);
  SetMaxMessageSize(im.options.max_message_size);
  RegisterCommandClasses();
  (void)Application::Instance();  // made before any worker thread asks for it; the host binds no GUI thread
  server::InstallDatabaseOpener(data.string(), im.options.odbc);
  im.listener.Listen(im.options.host, im.options.port);
  im.address = im.options.host + ":" + std::to_string(im.listener.Port());
  im.general = std::make_unique<Executor>();
  im.housekeeper = std::thread([&im] { im.Housekeep(); });
  im.acceptor = std::thread([&im] { im.Accept(); });
  LogInfo("listening on " + im.address + ", data folder " + data.string());
}

std::string TServerHost::ListenAddress() const {
  return impl_->address;
}

bool TServerHost::Stop() {
  Impl& im = *impl_;
  if (!im.acceptor.joinable())
    return true;
  im.stopping.store(true);
  im.acceptor.join();
  im.listener.Close();
  // Readers stop at the next message boundary; answers can still be written.
  std::vector<std::shared_ptr<Peer>> peers;
  {
    std::lock_guard lock(im.mutex);
    peers.assign(im.peers.begin(), im.peers.end());
  }
  for (auto& p : peers)
    p->StopReading();
  // Shutdown order: readers end (no new commands), running and queued commands finish and
  // answer, up to the stop time-out; then every database is closed on its executor, the
  // connections close, and the housekeeper joins what is left.
  const auto deadline = Clock::now() + std::chrono::seconds(im.options.stop_timeout_seconds);
  {
    std::unique_lock lock(im.mutex);
    im.peers_cv.wait_until(lock, deadline, [&im] { return im.peers.empty(); });
  }
  bool drained = false;
  for (;;) {
    std::vector<std::shared_ptr<Session>> sessions;
    bool busy = false;
    {
      std::lock_guard lock(im.mutex);
      for (auto& [conn, s] : im.sessions)
        sessions.push_back(s);
      busy = !im.pending.empty() || !im.peers.empty();
    }
    drained = !busy && im.general->Idle() &&
              std::all_of(sessions.begin(), sessions.end(),
                          [](const std::shared_ptr<Session>& s) { return s->executor->Idle(); });
    if (drained || Clock::now() >= deadline)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // only while stopping
  }
  if (!drained) {
    LogInfo("stopping with commands still running after " +
            std::to_string(im.options.stop_timeout_seconds) + " s");
    return false;  // the caller ends the process; threads still run SQL
  }
  std::vector<std::shared_ptr<Session>> sessions;
  {
    std::lock_guard lock(im.mutex);
    for (auto& [conn, s] : im.sessions)
      sessions.push_back(s);
  }
  for (auto& s : sessions)
    im.RetireSession(s, "the server stops");
  {
    std::lock_guard lock(im.mutex);
    im.hk_stop = true;
  }
  im.hk_cv.notify_one();
  im.housekeeper.join();  // joins the readers, closes and frees every session first
  im.general->Finish();
  for (auto& p : peers)
    p->Close();
  {
    std::lock_guard lock(im.mutex);
    im.owned.clear();
    im.list.Clear();
  }
  LogInfo("stopped");
  return true;
}

}  // namespace webdb
