// The seam through which the facade's remote REST call reaches a client. Clients live in a
// higher layer, which installs its implementation when the first client is made.
#pragma once

#include <string>

#include "webdb/db/rest_types.h"
#include "webdb/platform/object.h"
#include "webdb/platform/stream.h"

namespace webdb {

class TRemoteREST {
public:
  virtual ~TRemoteREST() = default;
  // The remote form of TDB::GetRESTResult for a client that is not null; false (with the
  // record's ErrMsg set) when client is no client.
  virtual bool GetRESTResult(int& ResultIndex, TObject* client, const std::string& BaseURL,
                             const std::string& Resource, const TRESTParameters& Parameters,
                             TStream* BodyContent, TRESTContentType BodyContentType,
                             TRESTRequestMethod Method, const std::string& UserName,
                             const std::string& Password) = 0;
};

// Installs the client layer's remote REST call (not owned; it outlives every call).
void InstallRemoteREST(TRemoteREST* remote);

}  // namespace webdb
