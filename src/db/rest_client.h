// Private HTTP client over libcurl: builds one request from a REST description and runs it.
#pragma once

#include <string>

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
  std::string body;              // the body bytes as received
};

// The URL a request goes to: URL segments replaced, base and resource joined, and the
// query parameters appended (the ones that travel in the query for this request).
[[nodiscard]] std::string BuildUrl(const Request& request);

// Runs the request synchronously. A transport failure (bad URL, unknown host, refused
// connection, time-out, oversized answer) raises ESocketError with libcurl's message;
// an HTTP error status is an ordinary response.
[[nodiscard]] Response Execute(const Request& request, const TRESTSettings& settings);

// The body text in UTF-8: converted from `charset` when that names another encoding.
[[nodiscard]] std::string BodyAsUtf8(const Response& response);

// "404 Not Found"; the standard phrase stands in when the status line carried none.
[[nodiscard]] std::string StatusText(long status, const std::string& reason);

} // namespace webdb::rest
