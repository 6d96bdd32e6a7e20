// Private HTTP client over libcurl: builds one request from a REST description and runs it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "webdb/db/rest_call.h"
#include "webdb/db/rest_settings.h"
#include "webdb/db/rest_types.h"

namespace webdb::rest {

struct Request {
  std::string base_url;
  std::string resource;  // may hold {name} placeholders for pkURLSEGMENT parameters
  TRESTRequestMethod method = TRESTRequestMethod::rmGET;
  TRESTParameters parameters;
  bool has_body = false;  // body set by the caller (may be empty)
  std::string body;
  TRESTContentType body_type = TRESTContentType::ctNone;
  std::string user_name;
  std::string password;
};

struct Response {
  long status = 0;
  std::string reason;            // reason phrase of the status line ("Not Found")
  std::string content_type;      // media type without parameters ("application/json")
  std::string charset;           // charset parameter of the content type, "" when none
  std::string content_encoding;  // the Content-Encoding header, "" when none
  std::vector<uint8_t> body;     // the body bytes as received
};

// The URL a request goes to: URL segments replaced, base and resource joined, and the
// query parameters appended (the ones that travel in the query for this request).
[[nodiscard]] std::string BuildUrl(const Request& request);

// Runs the request synchronously. Header names and values, cookies and parameter names
// that hold CR, LF or NUL raise EConvertError before anything is sent. Only http and
// https are used, for the request and for redirects. A transport failure (bad URL,
// refused scheme, unknown host, refused connection, time-out, oversized answer or answer
// header) raises ESocketError with a message that says which; an HTTP error status is
// an ordinary response. options.HostCheck is asked before every connection the request
// makes (redirects included); a refusal, like options.Cancel, raises ESocketError.
[[nodiscard]] Response Execute(const Request& request, const TRESTSettings& settings,
                               const TRESTCallOptions& options = {});

// The body text in UTF-8: converted from `charset` when that names another encoding.
// Bytes that cannot be converted (or, without a known charset, are not UTF-8) become
// U+FFFD; the result is allocated once at its final size.
[[nodiscard]] std::string BodyAsUtf8(const Response& response);

// "404 Not Found"; the standard phrase stands in when the status line carried none.
[[nodiscard]] std::string StatusText(long status, const std::string& reason);

} // namespace webdb::rest
