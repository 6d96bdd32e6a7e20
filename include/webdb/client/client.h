// TClient: the client end of one connection to a remote database server. It owns one TCP
// client and one queue of commands; job passes on the GUI thread send queued commands, read
// acknowledgements and answers, hand each to its command and take finished ones out.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "webdb/command/command_list.h"
#include "webdb/command/webdb_command.h"
#include "webdb/platform/object.h"
#include "webdb/platform/tcp_client.h"
#include "webdb/platform/thread.h"

namespace webdb {

// Threads: the worker only decides when a pass runs (at once when a command is queued or bytes
// arrive, at least every 10 ms while commands are queued) and runs it on the GUI thread through
// Synchronize. Every socket read and write and every call into a command happens in a pass on
// the GUI thread. Shutdown: the destructor sets the terminate flag, wakes the worker and waits
// for it while serving the GUI queue, then frees the queued commands and the TCP client.
class TClient : public TObject, public Thread {
public:
  using TWaitFor = TWebDBCommand::TWaitFor;
  using TIdTCPClientAccess = TTCPClient;
  // A pass follows at least this often while commands are queued.
  static constexpr int kPassIntervalMs = 10;
  // Longest stall inside one message being read before the connection counts as lost.
  static constexpr int kReadTimeoutMs = 20000;

  // Registers the command classes, installs the facade's remote path, makes the queue and the
  // TCP client and starts the worker. Raises on any thread but the bound GUI thread.
  TClient();
  // GUI thread only: frees every command still queued (connection handles included).
  ~TClient() override;

  // Connection settings; they take effect at the next Reconnect. GUI thread.
  [[nodiscard]] const std::string& Host() const { return host_; }
  void SetHost(std::string value) { host_ = std::move(value); }
  [[nodiscard]] uint16_t Port() const { return port_; }
  void SetPort(uint16_t value) { port_ = value; }
  [[nodiscard]] const std::string& Username() const { return username_; }
  void SetUsername(std::string value) { username_ = std::move(value); }
  [[nodiscard]] const std::string& Password() const { return password_; }
  void SetPassword(std::string value) { password_ = std::move(value); }
  [[nodiscard]] TIPVersion IPVersion() const { return ip_version_; }
  void SetIPVersion(TIPVersion value) { ip_version_ = value; }
  // "HOST:PORT", as error texts name the server.
  [[nodiscard]] std::string ServerName() const { return host_ + ":" + std::to_string(port_); }

  [[nodiscard]] TCommandListITS& CmdQueue() { return *queue_; }
  // The TCP client (owned); its OnConnected/OnDisconnected may be set by the creator.
  [[nodiscard]] TTCPClient* ClientAccess() const { return client_access_.get(); }
  [[nodiscard]] bool GetIsEmpty() { return queue_->IsEmpty(); }
  [[nodiscard]] bool IsEmpty() { return GetIsEmpty(); }
  // The TCP client's connected test. GUI thread.
  [[nodiscard]] bool GetConnected() const { return client_access_ && client_access_->Connected(); }
  [[nodiscard]] bool Connected() const { return GetConnected(); }

  // Sets cmd's wait state (every caller passes wfSend), queues it, makes this client its
  // CmdHandler and wakes the worker. cmd stays its creator's (see DoJobs for the exceptions).
  void AddCommand(TWebDBCommand* Cmd, TWaitFor WaitFor);
  // Takes cmd out of the queue under the queue's lock (a waiter whose wait ended without an
  // answer does so before freeing it). Nothing happens when it is not queued.
  void RemoveCommand(TWebDBCommand* cmd);
  // Makes the TCP client when there is none; whether one exists.
  bool ClientCreated();
  // One job pass (GUI thread): receive at most one message, complete, send at most one
  // command. Frees commands it finds in wfCompleated; takes wfPickup ones out without freeing.
  // A broken connection is dropped here: commands sent on it and still waiting end with
  // "connection to HOST:PORT lost", a connection handle is sent again on the next connection.
  // Returns whether another pass should follow at once.
  bool DoJobs();
  // Connects with the current settings; false (never raises) when that fails.
  bool Reconnect();
  // Ends a wait of the worker at once (any thread).
  void Wake();

  // Waits on the GUI thread, messages running, until done() or timeout_seconds on the command
  // clock; a worker that has ended also ends the wait. Then cmd is taken out of the queue,
  // unless stays_queued and done() (a connection handle), so that its owner may free it.
  // Raises on any other thread. Returns done().
  bool WaitForCommand(TWebDBCommand& cmd, const std::function<bool()>& done, double timeout_seconds,
                      bool stays_queued = false);
  // The last error that escaped a pass's own handling, or that ended the worker; "" when none.
  [[nodiscard]] std::string WorkerError() const;

protected:
  void Execute() override;

private:
  bool ReceiveStep(TCommandList& list);
  void CompletionStep(TCommandList& list);
  bool SendStep(TCommandList& list, bool& ended);
  void DropConnection(TCommandList& list);
  void PublishPollHandle();
  void WaitForWork();

  // Owned by the GUI thread.
  std::string host_ = "127.0.0.1";
  uint16_t port_ = 0;
  std::string username_;
  std::string password_;
  TIPVersion ip_version_ = TIPVersion::Id_IPv4;
  std::unique_ptr<TTCPClient> client_access_;
  std::unique_ptr<TCommandListITS> queue_;  // its own re-entrant lock

  int wake_fd_ = -1;               // eventfd; written by Wake, drained by the worker
  mutable std::mutex poll_mutex_;  // guards poll_fd_ and worker_error_
  int poll_fd_ = -1;               // the connection's socket, for the worker's wait; -1 when none
  std::string worker_error_;
};

}  // namespace webdb
