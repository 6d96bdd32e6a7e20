// TDB's remote REST call: handed to the client layer, which has its server make the call.
#include <atomic>

#include "webdb/db/remote_rest.h"
#include "webdb/db/rest_result.h"
#include "webdb/db/tdb.h"

namespace webdb {
namespace {
std::atomic<TRemoteREST*> g_remote_rest{nullptr};
}

void InstallRemoteREST(TRemoteREST* remote) { g_remote_rest.store(remote); }

bool TDB::GetRESTResult(int& ResultIndex, TObject* AClient, const std::string& BaseURL,
                        const std::string& Resource, const TRESTParameters& Parameters,
                        TStream* BodyContent, TRESTContentType BodyContentType,
                        TRESTRequestMethod Method, const std::string& UserName,
                        const std::string& Password) {
  if (AClient == nullptr) return false;
  if (TRemoteREST* remote = g_remote_rest.load())
    return remote->GetRESTResult(ResultIndex, AClient, BaseURL, Resource, Parameters, BodyContent,
                                 BodyContentType, Method, UserName, Password);
  // No client was ever made in this process, so the object is none.
  auto* record = new TRESTResult();
  ResultIndex = record->Index();
  record->ErrMsg = "TDB.GetRESTResult: the object given as client is no client";
  return false;
}

}  // namespace webdb
