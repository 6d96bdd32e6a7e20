// The remote REST call: one REST command per call, queued on the client and waited for on the
// GUI thread; the server's answer lands in the record the call made.
#include "webdb/client/remote_rest.h"

#include <memory>
#include <mutex>

#include "webdb/client/client.h"
#include "webdb/command/rest_command.h"
#include "webdb/db/remote_rest.h"
#include "webdb/db/rest_result.h"
#include "webdb/db/tdb.h"
#include "webdb/platform/application.h"
#include "webdb/platform/exceptions.h"

namespace webdb::remote {
namespace {

class ClientRemoteREST : public TRemoteREST {
public:
  bool GetRESTResult(int& ResultIndex, TObject* client_object, const std::string& BaseURL,
                     const std::string& Resource, const TRESTParameters& Parameters,
                     TStream* BodyContent, TRESTContentType BodyContentType,
                     TRESTRequestMethod Method, const std::string& UserName,
                     const std::string& Password) override {
    auto* record = new TRESTResult();  // the caller's, freed through its index
    ResultIndex = record->Index();
    auto* client = dynamic_cast<TClient*>(client_object);
    if (!client) {
      record->ErrMsg = "TDB.GetRESTResult: the object given as client is no client";
      return false;
    }
    if (!Application::Instance().IsGuiThread()) {
      record->ErrMsg = "TDB.GetRESTResult: a remote call must run on the GUI thread";
      return false;
    }
    std::unique_ptr<TRESTCommand> cmd;
    try {
      cmd = std::make_unique<TRESTCommand>(ResultIndex, BaseURL, Resource, Parameters, BodyContent,
                                           BodyContentType, Method, UserName, Password);
    } catch (const std::exception& e) {
      record->ErrMsg = e.what();
      return false;
    }
    TRESTCommand* raw = cmd.get();
    client->AddCommand(raw, TWebDBCommand::TWaitFor::wfSend);
    // The command's own time-out (longer than the server's REST time-out) ends the wait; the
    // outer bound only guards a clock jump. The wait takes the command out of the queue.
    client->WaitForCommand(
        *raw, [raw] { return raw->IsCompleated(); }, 2.0 * raw->TimeOut() + 1);
    client->RemoveCommand(raw);
    if (raw->Answered()) return !raw->HasError();
    record->Clear();
    record->ErrMsg = client->WorkerError();
    if (record->ErrMsg.empty())
      record->ErrMsg = "the REST call through " + client->ServerName() + " got no answer within " +
                       std::to_string(raw->TimeOut()) + " seconds";
    return false;
  }
};

}  // namespace

void InstallRemoteREST() {
  static ClientRemoteREST remote;
  static std::once_flag once;
  std::call_once(once, [] { webdb::InstallRemoteREST(&remote); });
}

}  // namespace webdb::remote
