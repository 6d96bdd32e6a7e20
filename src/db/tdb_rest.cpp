// TDB's local REST call: one request through the libcurl client, the answer kept in a result
// record; and the same call without the record for threads other than the GUI thread.
#include <optional>
#include <string>
#include <utility>

#include "rest_client.h"
#include "webdb/db/rest_call.h"
#include "webdb/db/rest_result.h"
#include "webdb/db/tdb.h"

namespace webdb {

namespace {

// The whole content of `stream` from its first byte; the stream's position is restored.
std::string WholeStream(TStream& stream) {
  const int64_t saved = stream.Position();
  std::string bytes(static_cast<size_t>(stream.Size()), '\0');
  stream.SetPosition(0);
  size_t got = 0;
  while (got < bytes.size()) {
    const size_t n = stream.Read(bytes.data() + got, bytes.size() - got);
    if (n == 0) break;
    got += n;
  }
  bytes.resize(got);
  stream.SetPosition(saved);
  return bytes;
}

} // namespace

TRESTAnswer CallREST(const std::string& BaseURL, const std::string& Resource,
                     const TRESTParameters& Parameters, std::optional<std::string> Body,
                     TRESTContentType BodyContentType, TRESTRequestMethod Method,
                     const std::string& UserName, const std::string& Password,
                     const TRESTCallOptions& Options) {
  rest::Request request;
  request.base_url = BaseURL;
  request.resource = Resource;
  request.method = Method;
  request.parameters = Parameters;
  request.user_name = UserName;
  request.password = Password;
  if (Body) {
    request.has_body = true;
    request.body = std::move(*Body);
    request.body_type = BodyContentType;
  }

  rest::Response response = rest::Execute(request, GetRESTSettings(), Options);
  request.body = std::string();  // the request body is sent: release it before the answer grows

  // An HTTP error status sets ErrMsg and still keeps the answer's content, type and bytes.
  // The received bytes move into RawBytes; the text is the one other copy.
  TRESTAnswer answer;
  answer.ContentType = std::move(response.content_type);
  answer.ContentEncoding = std::move(response.content_encoding);
  answer.Content = rest::BodyAsUtf8(response);
  answer.RawBytes = std::move(response.body);
  if (response.status >= 400)
    answer.ErrMsg = rest::StatusText(response.status, response.reason);
  return answer;
}

bool TDB::GetRESTResult(int& ResultIndex, const std::string& BaseURL, const std::string& Resource,
                        const TRESTParameters& Parameters, TStream* BodyContent,
                        TRESTContentType BodyContentType, TRESTRequestMethod Method,
                        const std::string& UserName, const std::string& Password) {
  // The record is registered before anything can fail, so it stays in the store when the
  // request raises; the caller owns it and frees it through its index.
  auto* record = new TRESTResult();
  ResultIndex = record->Index();

  std::optional<std::string> body;
  if (BodyContent != nullptr) body = WholeStream(*BodyContent);
  TRESTAnswer answer = CallREST(BaseURL, Resource, Parameters, std::move(body),
                                BodyContentType, Method, UserName, Password);
  record->Clear();
  record->ErrMsg = std::move(answer.ErrMsg);
  record->Content = std::move(answer.Content);
  record->ContentEncoding = std::move(answer.ContentEncoding);
  record->ContentType = std::move(answer.ContentType);
  record->RawBytes = std::move(answer.RawBytes);
  return record->ErrMsg.empty();
}

} // namespace webdb
