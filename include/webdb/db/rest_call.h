// One REST call without the numbered store: what a thread other than the GUI thread may run
// (the server's REST workers), with a check on every host the call connects to.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "webdb/db/rest_types.h"
#include "webdb/platform/stream.h"

namespace webdb {

// The five fields of a REST answer, as a result record holds them (UTF-8 texts).
struct TRESTAnswer {
  std::string ErrMsg;
  std::string Content;
  std::string ContentEncoding;
  std::string ContentType;
  std::vector<uint8_t> RawBytes;
};

// Asked before each connection of a call (the first and every redirect) with the scheme, the
// host as the URL names it (an IPv6 address in brackets) and the port; a non-empty result
// refuses the connection and becomes the call's error text.
using TRESTHostCheck =
    std::function<std::string(const std::string& scheme, const std::string& host, int port)>;

struct TRESTCallOptions {
  TRESTHostCheck HostCheck;                 // none: every http or https host
  const std::atomic<bool>* Cancel = nullptr;  // set: the running transfer stops soon
};

// Runs one call on the calling thread, any thread. No Body: no request body (an empty one is
// sent as such). An HTTP error
// status gives ErrMsg "404 Not Found" with the answer kept; transport failures, refused hosts
// and cancelling raise ESocketError.
[[nodiscard]] TRESTAnswer CallREST(const std::string& BaseURL, const std::string& Resource,
                                   const TRESTParameters& Parameters, std::optional<std::string> Body,
                                   TRESTContentType BodyContentType, TRESTRequestMethod Method,
                                   const std::string& UserName, const std::string& Password,
                                   const TRESTCallOptions& Options = {});

// Writes answer in the stream form of a result record (TRESTResult::SaveToStream).
void SaveRESTAnswer(const TRESTAnswer& answer, TStream& stream);

}  // namespace webdb
