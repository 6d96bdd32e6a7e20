// The REST command "RESTCommand": a REST call that a client has its server make. The client
// sends the request as items 0-7; the server makes the call on a worker of its own and answers
// with the result record's stream form, which the client loads into the caller's record.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "webdb/command/rest_host_policy.h"
#include "webdb/command/webdb_command.h"
#include "webdb/db/rest_call.h"
#include "webdb/db/rest_types.h"
#include "webdb/platform/stream.h"

namespace webdb {

class TRESTCommand : public TWebDBCommand {
public:
  enum class TRESTState : uint8_t {
    rsNone = 0,
    rsWFSend = 1,
    rsWFSetup = 2,
    rsWFRun = 3,
    rsWFResult = 4,
    rsCompleated = 5,
    rsCompleatedErr = 6
  };

  // Item positions.
  static constexpr int32_t kBaseURL = 0, kResource = 1, kParameters = 2, kBodyContent = 3,
                           kBodyContentType = 4, kMethod = 5, kUserName = 6, kPassword = 7;
  // How much longer than this process's REST time-out a client waits for the server's answer,
  // so that a slow call the server completes is not cut short on the client.
  static constexpr int32_t kAnswerMarginSeconds = 15;

  // Used by Receive: function name "RESTCommand", no record (ResultIndex -1), no body stream.
  TRESTCommand();
  // Client side: the answer goes into the record at ResultIndex (not owned). BodyContent is
  // read whole from its start; its position is restored; null sends an empty item.
  TRESTCommand(int32_t ResultIndex, const std::string& BaseURL, const std::string& Resource,
               const TRESTParameters& Parameters, TStream* BodyContent,
               TRESTContentType BodyContentType, TRESTRequestMethod Method,
               const std::string& UserName, const std::string& Password);
  // Stops a REST call still running on the server's worker and waits for the worker.
  ~TRESTCommand() override;

  void Init(TSide ASide, TRESTState AState, const std::string& ABaseURL,
            const std::string& AResource, const TRESTParameters& AParameters,
            TStream* ABodyContent, TRESTContentType ABodyContentType, TRESTRequestMethod AMethod,
            const std::string& AUserName, const std::string& APassword);
  // The data stream := items 0 to 7 as item-stream records.
  void WriteDataMemToRequest();

  // Item 2: empty without parameters; else a 4-byte little-endian count, then per parameter
  // its byte length (4 bytes little-endian) and its bytes. Shorter than 4 bytes decodes as no
  // parameters; counts and lengths past the end raise EProtocolError.
  [[nodiscard]] TRESTParameters GetParameters(int32_t index);
  void SetParameters(int32_t index, const TRESTParameters& value);
  // The item's bytes in the command's own body stream (made once, refilled on every call),
  // positioned after the last byte. The command keeps it.
  [[nodiscard]] TMemoryStream* GetStream(int32_t index);
  // The item := the whole stream from its start; its position is restored. Null: empty item.
  void SetStream(int32_t index, TStream* value);
  // 4-byte little-endian ordinals; an item shorter than 4 bytes reads as rmPOST / ctNone, and
  // the lowest byte counts.
  [[nodiscard]] TRESTRequestMethod GetMethod(int32_t index);
  void SetMethod(int32_t index, TRESTRequestMethod value);
  [[nodiscard]] TRESTContentType GetBContentType(int32_t index);
  void SetBContentType(int32_t index, TRESTContentType value);

  [[nodiscard]] TRESTState State() const { return state_; }
  [[nodiscard]] int32_t ResultIndex() const { return result_index_; }
  // Answered (with or without an error) or timed out.
  [[nodiscard]] bool GetIsCompleated() const;
  [[nodiscard]] bool IsCompleated() const { return GetIsCompleated(); }
  [[nodiscard]] bool GetHasError() const { return state_ == TRESTState::rsCompleatedErr; }
  [[nodiscard]] bool HasError() const { return GetHasError(); }
  // Whether the command reached its answer (not merely its time-out).
  [[nodiscard]] bool Answered() const {
    return state_ == TRESTState::rsCompleated || state_ == TRESTState::rsCompleatedErr;
  }

  // The hosts every server-side REST command of this process may reach (none until set).
  static void SetServerHostPolicy(const TRESTHostPolicy& policy);
  [[nodiscard]] static TRESTHostPolicy ServerHostPolicy();

  bool CanSend() const override;
  void RequestReceived(TWebDBCommand& received_cmd) override;
  // Server: the first call checks the request against the host policy and starts the call on
  // the command's worker (or prepares an error answer at once); a later call, after the worker
  // woke the host, takes the worker's answer. True whenever the command moved on.
  bool DoHandle_Server_wfNone(TCommandList& cmd_list) override;
  bool DoHandleReceived(TWebDBCommand& received_cmd) override;
  void ConnectionLost(const std::string& message) override;
  // Server: once the answer is written.
  [[nodiscard]] bool ServerFinished() const override;
  // Server: while the call runs on the worker.
  [[nodiscard]] bool ServerBusy() const override {
    return Side() == TSide::sServer && state_ == TRESTState::rsWFRun;
  }

protected:
  bool ReceiveData(TIOHandler* io_handler) override;
  bool SendData(TIOHandler* io_handler) override;

private:
  struct Job;
  void StartCall();
  void Answer(const TRESTAnswer& answer);
  // Server: the data stream := record (a result record's stream form); waits to be sent.
  void AnswerRecord(std::string record, bool failed);
  // Client: ends the command with an error in its record (when the record is there).
  void FailRecord(const std::string& message);

  TRESTState state_ = TRESTState::rsNone;
  int32_t result_index_ = -1;
  std::unique_ptr<TMemoryStream> body_stream_;
  bool answer_sent_ = false;    // server: the answer went out
  std::shared_ptr<Job> job_;    // server: the call on the worker; shared with the worker
  std::thread worker_;          // server: joined before the command goes
};

}  // namespace webdb
