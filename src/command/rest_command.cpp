// The REST command on both ends: the request items and their encoding on the client, the call
// on a worker of the server's own under the host policy, and the answer record both ways.
#include "webdb/command/rest_command.h"

#include <mutex>

#include "platform/byte_order.h"
#include "webdb/db/rest_result.h"
#include "webdb/db/rest_settings.h"
#include "webdb/db/tdb.h"
#include "webdb/platform/exceptions.h"

namespace webdb {
namespace {

using State = TRESTCommand::TRESTState;

// One policy is shared by every server-side REST command in the process; each call takes its own
// copy when it starts (StartCall), so a later SetServerHostPolicy does not change calls already
// running.
std::mutex g_policy_mutex;
TRESTHostPolicy g_policy;  // guarded by g_policy_mutex

// The configured time-out in milliseconds, rounded up to whole seconds, plus kAnswerMarginSeconds,
// so the client waits past the server's own time-out. Example: 30500 ms gives (30500 + 999) / 1000
// = 31 seconds plus the margin.
int32_t ClientTimeOutSeconds() {
  const auto ms = GetRESTSettings().Timeout.count();
  return static_cast<int32_t>((ms + 999) / 1000) + TRESTCommand::kAnswerMarginSeconds;
}

// A non-empty ErrMsg is the only failure marker: Job::Run, Answer and DoHandleReceived all derive
// their error state from it.
TRESTAnswer ErrorAnswer(std::string message) {
  TRESTAnswer answer;
  answer.ErrMsg = std::move(message);
  return answer;
}

// The record's stream form, in one allocation of its final size.
std::string RecordBytes(const TRESTAnswer& a) {
  TMemoryStream out;
  // The 20 added bytes leave room for the parts of the record that are not its five texts, so
  // SaveRESTAnswer appends into the reserved buffer.
  out.MutableBytes().reserve(20 + a.ErrMsg.size() + a.Content.size() + a.ContentEncoding.size() +
                             a.ContentType.size() + a.RawBytes.size());
  SaveRESTAnswer(a, out);
  return std::move(out.MutableBytes());
}

// Reads an ordinal written by Ordinal: a 4-byte little-endian word whose value sits in its first
// byte. Example: Ordinal(3) gives bytes 03 00 00 00 and this returns 3. An item shorter than 4
// bytes, such as an empty one, reads as 0, the enum's first value.
uint8_t LowestByte(const TBytes& item) {
  return item.size() < 4 ? 0 : static_cast<uint8_t>(item[0]);
}

TBytes Ordinal(uint8_t value) {
  TBytes out;
  bytes::AppendLE<int32_t>(out, value);
  return out;
}

}  // namespace

// The call a server's worker makes. The host's thread fills the inputs before the worker
// starts and reads answer only after done; the worker touches nothing else of the command.
struct TRESTCommand::Job {
  std::string base_url, resource, user_name, password;
  TRESTParameters parameters;
  std::optional<std::string> body;
  TRESTContentType body_type = TRESTContentType::ctNone;
  TRESTRequestMethod method = TRESTRequestMethod::rmGET;
  TRESTHostPolicy policy;
  std::function<void()> wake;
  std::atomic<bool> cancel{false};
  std::atomic<bool> done{false};
  // The answer record in its stream form, made on the worker so the host only moves it.
  std::string record;
  bool failed = false;

  void Run() {
    TRESTCallOptions options;
    // The copied policy is asked about each scheme, host and port the call connects to, so a
    // refused host ends the call with the policy's message.
    options.HostCheck = [this](const std::string& scheme, const std::string& host, int port) {
      return policy.Check(scheme, host, port);
    };
    // The destructor sets this flag, letting a running call stop early instead of holding up the
    // join.
    options.Cancel = &cancel;
    TRESTAnswer answer;
    try {
      // The body is moved out of the job, so Run is meant to run once per job.
      answer = CallREST(base_url, resource, parameters, std::move(body), body_type, method,
                        user_name, password, options);
    } catch (const std::exception& e) {
      answer = ErrorAnswer(e.what());
    } catch (...) {
      answer = ErrorAnswer("TRESTCommand: the REST call failed");
    }
    failed = !answer.ErrMsg.empty();
    try {
      record = RecordBytes(answer);
    } catch (const std::exception& e) {  // an answer too large for the record's lengths
      failed = true;
      record = RecordBytes(ErrorAnswer(e.what()));
    }
    // The release store pairs with the acquire load in DoHandle_Server_wfNone: record and failed,
    // written before it, are visible to the host thread once it sees done.
    done.store(true, std::memory_order_release);
    // Wakes the server loop so it polls this command again instead of waiting for its next pass.
    if (wake) wake();
  }
};

// The constructor Receive calls through the registry; side and state are filled in afterwards.
TRESTCommand::TRESTCommand() { SetFunc("RESTCommand"); }

TRESTCommand::TRESTCommand(int32_t ResultIndex, const std::string& BaseURL,
                           const std::string& Resource, const TRESTParameters& Parameters,
                           TStream* BodyContent, TRESTContentType BodyContentType,
                           TRESTRequestMethod Method, const std::string& UserName,
                           const std::string& Password)
    : TRESTCommand() {
  // The index of the slot in TDB::RESTResults that the answer fills; a negative index means nobody
  // waits for the answer.
  result_index_ = ResultIndex;
  SetTimeOut(ClientTimeOutSeconds());
  Init(TSide::sClient, State::rsWFSetup, BaseURL, Resource, Parameters, BodyContent,
       BodyContentType, Method, UserName, Password);
  // The sent time is set here so that GetIsTimeOut can count even before any send.
  SetSentTime(ClockNow());  // a command that never gets sent (no server) times out too
}

TRESTCommand::~TRESTCommand() {
  // Cancel before joining, so the join waits only for the call to notice the flag rather than for
  // the whole request.
  if (job_) job_->cancel.store(true, std::memory_order_release);
  // A joinable std::thread must be joined before it is destroyed, or the program terminates.
  if (worker_.joinable()) worker_.join();
  body_stream_.reset();
}

void TRESTCommand::Init(TSide ASide, TRESTState AState, const std::string& ABaseURL,
                        const std::string& AResource, const TRESTParameters& AParameters,
                        TStream* ABodyContent, TRESTContentType ABodyContentType,
                        TRESTRequestMethod AMethod, const std::string& AUserName,
                        const std::string& APassword) {
  SetSide(ASide);
  state_ = AState;
  SetItemStr(kBaseURL, ABaseURL);
  SetItemStr(kResource, AResource);
  SetParameters(kParameters, AParameters);
  SetStream(kBodyContent, ABodyContent);
  SetBContentType(kBodyContentType, ABodyContentType);
  SetMethod(kMethod, AMethod);
  SetItemStr(kUserName, AUserName);
  SetItemStr(kPassword, APassword);
  // The items are serialized into Data in index order, and ReceiveData on the server reads the
  // same range back in the same order.
  WriteDataMemToRequest();
}

void TRESTCommand::WriteDataMemToRequest() {
  Data_MemoryStream().Clear();
  // This relies on the item indices from kBaseURL to kPassword being contiguous; each item becomes
  // a 4-byte length followed by its bytes.
  for (int32_t i = kBaseURL; i <= kPassword; ++i) WriteItemDataMem(i);
}

// The item layout is a 4-byte count, then for each parameter a 4-byte length and its bytes. An
// item shorter than 4 bytes, as SetParameters writes for an empty list, yields no parameters.
TRESTParameters TRESTCommand::GetParameters(int32_t index) {
  const TBytes& item = GetItem(index);
  TRESTParameters out;
  if (item.size() < 4) return out;
  const int32_t count = bytes::LoadLE<int32_t>(item.data());
  size_t at = 4;
  // Every parameter takes at least its 4-byte length: a larger count cannot be there.
  if (count < 0 || static_cast<size_t>(count) > (item.size() - at) / 4)
    throw EProtocolError("TRESTCommand.GetParameters: count " + std::to_string(count) +
                         " does not fit the " + std::to_string(item.size()) + "-byte item");
  out.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    if (item.size() - at < 4)
      throw EProtocolError("TRESTCommand.GetParameters: parameter " + std::to_string(i) +
                           " has no length");
    const int32_t len = bytes::LoadLE<int32_t>(item.data() + at);
    at += 4;
    if (len < 0 || static_cast<size_t>(len) > item.size() - at)
      throw EProtocolError("TRESTCommand.GetParameters: parameter " + std::to_string(i) +
                           " length " + std::to_string(len) + " reaches past the end");
    TRESTParameter p;
    p.SetAsBytes(std::string_view(item).substr(at, static_cast<size_t>(len)));
    out.push_back(std::move(p));
    at += static_cast<size_t>(len);
  }
  return out;
}

// An empty list is stored as an empty item rather than as a zero count.
void TRESTCommand::SetParameters(int32_t index, const TRESTParameters& value) {
  TBytes item;
  if (!value.empty()) {
    bytes::AppendLE<int32_t>(item, static_cast<int32_t>(value.size()));
    for (const TRESTParameter& p : value) {
      const std::string one = p.GetAsBytes();
      bytes::AppendLE<int32_t>(item, static_cast<int32_t>(one.size()));
      item += one;
    }
  }
  SetItem(index, std::move(item));
}

// The stream is owned by the command and reused: each call overwrites the content the last call
// returned, and the pointer lives as long as the command.
TMemoryStream* TRESTCommand::GetStream(int32_t index) {
  if (!body_stream_) body_stream_ = std::make_unique<TMemoryStream>();
  body_stream_->Clear();
  body_stream_->WriteString(GetItem(index));
  return body_stream_.get();
}

void TRESTCommand::SetStream(int32_t index, TStream* value) {
  TMemoryStream whole;
  // A null stream stores an empty item, which StartCall treats as no body unless a content type is
  // set.
  if (value != nullptr) whole.LoadFromStream(*value);
  SetItem(index, std::move(whole.MutableBytes()));
}

TRESTRequestMethod TRESTCommand::GetMethod(int32_t index) {
  return static_cast<TRESTRequestMethod>(LowestByte(GetItem(index)));
}

void TRESTCommand::SetMethod(int32_t index, TRESTRequestMethod value) {
  SetItem(index, Ordinal(static_cast<uint8_t>(value)));
}

TRESTContentType TRESTCommand::GetBContentType(int32_t index) {
  return static_cast<TRESTContentType>(LowestByte(GetItem(index)));
}

void TRESTCommand::SetBContentType(int32_t index, TRESTContentType value) {
  SetItem(index, Ordinal(static_cast<uint8_t>(value)));
}

// A command that times out counts as completed even when no answer ever came.
bool TRESTCommand::GetIsCompleated() const { return Answered() || IsTimeOut(); }

void TRESTCommand::SetServerHostPolicy(const TRESTHostPolicy& policy) {
  std::lock_guard lock(g_policy_mutex);
  g_policy = policy;
}

TRESTHostPolicy TRESTCommand::ServerHostPolicy() {
  std::lock_guard lock(g_policy_mutex);
  return g_policy;
}

bool TRESTCommand::CanSend() const {
  // A client command can be sent only from its initial state, once; the server sends its answer
  // once, and only after it has one.
  if (Side() == TSide::sClient) return state_ == State::rsWFSetup;
  return Answered() && !answer_sent_;
}

bool TRESTCommand::SendData(TIOHandler* io_handler) {
  if (!TWebDBCommand::SendData(io_handler)) return false;
  // The stream is rewound so the whole item record is written, whatever was read or written
  // before.
  Data().SetPosition(0);
  io_handler->WriteStream(Data());
  if (Side() == TSide::sClient) {
    SetSentTime(ClockNow());
    state_ = State::rsWFResult;
    // The client now waits for the server's acknowledgement; RequestReceived then moves it on to
    // waiting for the answer.
    SetWaitFor(TWaitFor::wfRequestReceive);
  } else {
    answer_sent_ = true;
    SetWaitFor(TWaitFor::wfNone);
  }
  return true;
}

bool TRESTCommand::ReceiveData(TIOHandler* io_handler) {
  TWebDBCommand::ReceiveData(io_handler);
  if (Side() == TSide::sClient) {
    // A copy of an answer: the record's stream form, taken over by DoHandleReceived.
    Data_MemoryStream().Clear();
    io_handler->ReadStream(Data());
    return true;
  }
  // Only a freshly created server command, still in rsNone, takes a request; anything else is
  // refused.
  if (state_ != State::rsNone) return false;
  Data_MemoryStream().Clear();
  io_handler->ReadStream(Data());
  Data().SetPosition(0);
  // rsWFSetup makes the next DoHandle_Server_wfNone start the call, unless the catch below has
  // already answered with an error.
  state_ = State::rsWFSetup;
  SetWaitFor(TWaitFor::wfNone);
  // The message was read whole, so a malformed payload costs only this command: it is
  // answered with an error record instead of breaking the connection.
  try {
    for (int32_t i = kBaseURL; i <= kPassword; ++i) ReadItemDataMem(i);
  } catch (const std::exception& e) {
    Answer(ErrorAnswer(std::string("TRESTCommand: malformed request: ") + e.what()));
  }
  return true;
}

// This replaces the base handling, which would mark the command completed: a REST command still
// waits for its answer.
void TRESTCommand::RequestReceived(TWebDBCommand&) { SetWaitFor(TWaitFor::wfReceive); }

// The server side moves through rsWFSetup, where the call starts and the state becomes rsWFRun, to
// the completed states when the worker's record is taken over. Each pass does at most one of these
// steps, and returns false when there is nothing to do yet.
bool TRESTCommand::DoHandle_Server_wfNone(TCommandList&) {
  if (Side() != TSide::sServer) return false;
  if (state_ == State::rsWFSetup) {
    StartCall();
    return true;
  }
  if (state_ == State::rsWFRun && job_ && job_->done.load(std::memory_order_acquire)) {
    // done is stored before wake runs, so this join can wait at most for wake to return.
    worker_.join();
    // Moving job_ out leaves it empty, so the destructor has no job to cancel.
    const std::shared_ptr<Job> job = std::move(job_);
    AnswerRecord(std::move(job->record), job->failed);
    return true;
  }
  return false;
}

// Every refusal answers the command at once with an error record, and no thread is started.
void TRESTCommand::StartCall() {
  try {
    auto job = std::make_shared<Job>();
    job->policy = ServerHostPolicy();
    // A policy with no allowed hosts is not enabled, and the request is refused before its items
    // are parsed.
    if (!job->policy.Enabled()) return Answer(ErrorAnswer(kRESTNotEnabledText));
    job->parameters = GetParameters(kParameters);
    for (const TRESTParameter& p : job->parameters)
      if (p.Kind == TRESTRequestParameterKind::pkFILE)
        return Answer(ErrorAnswer("the file parameter \"" + p.Name +
                                  "\" is refused: this server sends none of its own files"));
    job->base_url = GetItemStr(kBaseURL);
    job->resource = GetItemStr(kResource);
    job->body_type = GetBContentType(kBodyContentType);
    job->method = GetMethod(kMethod);
    job->user_name = GetItemStr(kUserName);
    job->password = GetItemStr(kPassword);
    // An empty body item without a content type stands for no body, so that a request
    // without one (a form from its parameters, say) goes out as the local call sends it.
    TBytes body = GetItem(kBodyContent);
    if (!body.empty() || job->body_type != TRESTContentType::ctNone) job->body = std::move(body);
    job->wake = OnServerWake();
    // The thread holds its own shared_ptr, so the job outlives job_ being moved out or the thread
    // finishing late.
    worker_ = std::thread([job] { job->Run(); });
    // job_ and the state are set only after the thread has started; if starting it throws, the
    // catch answers with an error instead.
    job_ = std::move(job);
    state_ = State::rsWFRun;
  } catch (const std::exception& e) {
    Answer(ErrorAnswer(std::string("TRESTCommand: ") + e.what()));
  }
}

void TRESTCommand::Answer(const TRESTAnswer& answer) {
  AnswerRecord(RecordBytes(answer), !answer.ErrMsg.empty());
}

// The record replaces the request bytes in Data; wfSend makes CanSend true, so the next Send
// writes the answer.
void TRESTCommand::AnswerRecord(std::string record, bool failed) {
  TMemoryStream& data = Data_MemoryStream();
  data.Clear();
  data.MutableBytes() = std::move(record);
  data.SetPosition(0);
  state_ = failed ? State::rsCompleatedErr : State::rsCompleated;
  SetWaitFor(TWaitFor::wfSend);
}

bool TRESTCommand::ServerFinished() const {
  if (Side() == TSide::sServer) return answer_sent_;
  return TWebDBCommand::ServerFinished();
}

// The base check matches the request id; only a client command that still waits for a result and
// has a result slot takes the answer over.
bool TRESTCommand::DoHandleReceived(TWebDBCommand& received_cmd) {
  if (!TWebDBCommand::DoHandleReceived(received_cmd) || Side() != TSide::sClient) return false;
  // A copy that nobody waited for has no record: its answer is dropped untouched.
  if (result_index_ < 0 || state_ != State::rsWFResult) return false;
  TRESTResults& store = TDB::RESTResults();
  // An index past the end of the store leaves no record, and the command ends in rsCompleatedErr
  // without a message.
  TRESTResult* record = result_index_ < store.Length() ? store[result_index_] : nullptr;
  if (record != nullptr) {
    TMemoryStream& in = received_cmd.Data_MemoryStream();
    in.SetPosition(0);
    try {
      record->LoadFromStream(in);
    } catch (const std::exception& e) {
      record->Clear();
      record->ErrMsg = std::string("TRESTCommand: malformed answer: ") + e.what();
    }
  }
  state_ = record != nullptr && record->ErrMsg.empty() ? State::rsCompleated : State::rsCompleatedErr;
  SetWaitFor(TWaitFor::wfPickup);
  return true;
}

// Only a command still waiting for its result is failed; it is left in wfPickup rather than the
// base class's wfCompleated.
void TRESTCommand::ConnectionLost(const std::string& message) {
  if (state_ != State::rsWFResult) return;
  FailRecord(message);
  SetWaitFor(TWaitFor::wfPickup);
}

void TRESTCommand::FailRecord(const std::string& message) {
  state_ = State::rsCompleatedErr;
  TRESTResults& store = TDB::RESTResults();
  // The state is set to failed even when there is no result slot to write the message into.
  if (result_index_ < 0 || result_index_ >= store.Length()) return;
  if (TRESTResult* record = store[result_index_]) {
    record->Clear();
    record->ErrMsg = message;
  }
}

}  // namespace webdb
