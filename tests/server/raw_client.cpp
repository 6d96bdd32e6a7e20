// The hand-driven protocol client of the server tests.
#include "raw_client.h"

#include <stdexcept>

#include "webdb/command/request_received_command.h"
#include "webdb/platform/exceptions.h"

namespace webdb::test {

RawClient::RawClient(uint16_t port) {
  // Registers the command classes so that Receive can build the server's messages.
  RegisterCommandClasses();
  // Host keeps its default; only the port is set.
  tcp_.Port = port;
  tcp_.Connect();
  IO().SetReadTimeout(10000);
}

bool RawClient::ClosedByServer(int timeout_ms) {
  // Drains whatever arrives until a wait of timeout_ms finds nothing, then reports whether the
  // socket is closed; a socket error while reading also counts as closed.
  try {
    while (IO().Readable(timeout_ms))
      (void)IO().ReadByte();
    return !IO().Connected();
  } catch (const ESocketError&) {
    return true;
  }
}

void RawClient::RoundTrip(TWebDBCommand& cmd) {
  cmd.SetWaitFor(TWebDBCommand::TWaitFor::wfSend);
  if (!TWebDBCommand::Send(&IO(), cmd))
    throw std::runtime_error("the command did not send");
  // Exactly two messages are read, in either order: the acknowledgement, which must carry cmd's
  // request id and goes to RequestReceived, and the answer, which cmd must accept.
  for (int i = 0; i < 2; ++i) {
    std::unique_ptr<TWebDBCommand> in = TWebDBCommand::Receive(&IO(), TWebDBCommand::TSide::sClient);
    if (!in)
      throw std::runtime_error("unregistered message");
    if (dynamic_cast<TRequestReceivedCommand*>(in.get())) {
      if (in->RequestId() != cmd.RequestId())
        throw std::runtime_error("acknowledgement of another request");
      cmd.RequestReceived(*in);
      continue;
    }
    if (!cmd.DoHandleReceived(*in))
      throw std::runtime_error("answer not accepted: " + in->RcvCmd());
  }
}

std::string RawClient::Connect(const std::string& name, const std::string& request_id) {
  TDBConnectionCommand conn(name, "", "");
  conn.SetRequestId(request_id);
  RoundTrip(conn);
  // Empty on success, else the server's error text.
  return conn.Connected() ? std::string() : conn.ErrorText();
}

namespace {

// A client-side SQL command for the connection known to the server as request_id.
struct Bound {
  // The connection object serves only to carry request_id; the command is built on it, so it goes
  // out under that id.
  explicit Bound(const std::string& request_id) : conn("x", "", ""), cmd(&conn) {
    conn.SetRequestId(request_id);
  }
  void Load(TDBCommand::TCalledFor what, const std::string& sql) {
    // Only a cfVarSQL call names a result, "v", so its query must alias its value as v.
    cmd.Init(TDBCommand::TState::sWFSend, TWebDBCommand::TWaitFor::wfSend, what, sql, false,
             what == TDBCommand::TCalledFor::cfVarSQL ? TStrArray{"v"} : TStrArray{}, {}, nullptr,
             {}, false);
  }
  TDBConnectionCommand conn;
  TDBCommand cmd;
};

}  // namespace

std::string RawClient::Run(const std::string& request_id, const std::string& sql) {
  Bound b(request_id);
  b.Load(TDBCommand::TCalledFor::cfDoSQL, sql);
  RoundTrip(b.cmd);
  return b.cmd.HasError() ? b.cmd.ResultErr() : std::string();
}

std::string RawClient::Value(const std::string& request_id, const std::string& sql) {
  Bound b(request_id);
  b.Load(TDBCommand::TCalledFor::cfVarSQL, sql);
  RoundTrip(b.cmd);
  if (b.cmd.HasError())
    return "error: " + b.cmd.ResultErr();
  std::string out;
  for (const Variant& v : b.cmd.ResultData())
    out += (out.empty() ? "" : ",") + v.AsString();
  return out;
}

}  // namespace webdb::test
