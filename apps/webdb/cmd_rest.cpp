// webdb rest: calls a REST service and prints the answer body, or the JSON answer as a table.
#include <cstdio>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <charconv>

#include "commands.h"
#include "input_file.h"
#include "result_printer.h"
#include "webdb/client/remote.h"
#include "webdb/command/default_port.h"
#include "webdb/db/rest_result.h"
#include "webdb/db/tdb.h"
#include "webdb/platform/memtable.h"

namespace webdb::cli {

namespace {

// Filled by CLI11 from the command line. Method, headers, queries, body and --via stay raw text
// until Run parses them.
struct RestOptions {
  std::string method;
  std::string url;
  std::vector<std::string> headers;
  std::vector<std::string> queries;
  std::string data;
  bool has_data = false;  // -d given, even as empty text
  std::string content_type;
  std::string user;
  bool table = false;
  std::string via;  // webdb://HOST[:PORT]: the server that makes the call
};

struct ServerAddress {
  std::string host;
  // Used when --via names no port.
  uint16_t port = kDefaultServerPort;
};

// "webdb://HOST[:PORT]" ("[IPv6]" in brackets; a final "/" is allowed).
ServerAddress ParseVia(const std::string& text) {
  constexpr std::string_view kScheme = "webdb://";
  std::string_view rest(text);
  if (rest.substr(0, kScheme.size()) != kScheme)
    throw std::invalid_argument("--via expects webdb://HOST[:PORT], not " + text);
  rest.remove_prefix(kScheme.size());
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  ServerAddress out;
  std::string_view port;
  if (!rest.empty() && rest.front() == '[') {
    const size_t close = rest.find(']');
    if (close == std::string_view::npos) throw std::invalid_argument("--via: missing ] in " + text);
    out.host = std::string(rest.substr(1, close - 1));
    rest.remove_prefix(close + 1);
    if (!rest.empty() && rest.front() != ':') throw std::invalid_argument("--via: expected :PORT in " + text);
    if (!rest.empty()) port = rest.substr(1);
  } else {
    // An unbracketed host is split at the first colon, so "h:1:2" leaves port "1:2", which
    // from_chars refuses because it stops before the end.
    const size_t colon = rest.find(':');
    out.host = std::string(rest.substr(0, colon));
    if (colon != std::string_view::npos) port = rest.substr(colon + 1);
  }
  // '/', '@' or a blank in the host refuses user info ("u@h") and paths.
  if (out.host.empty() || out.host.find_first_of("/@ ") != std::string::npos)
    throw std::invalid_argument("--via: no host in " + text);
  // A null data pointer means no port was written. A colon followed by nothing ("h:" or "[::1]:")
  // leaves an empty view with a non-null pointer, which is refused below rather than taking the
  // default.
  if (port.data() != nullptr) {
    unsigned value = 0;
    // from_chars takes no sign or blank. A number too large for unsigned sets ec, and 0 or
    // anything above 65535 is refused by value.
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535)
      throw std::invalid_argument("--via: the port of " + text + " is no number from 1 to 65535");
    out.port = static_cast<uint16_t>(value);
  }
  return out;
}

std::string Upper(std::string s) {
  // The cast to unsigned char keeps bytes above 127 from reaching toupper as negative values.
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TRESTRequestMethod ParseMethod(const std::string& text) {
  // Methods match case-insensitively: "get" is GET.
  const std::string m = Upper(text);
  if (m == "GET") return TRESTRequestMethod::rmGET;
  if (m == "POST") return TRESTRequestMethod::rmPOST;
  if (m == "PUT") return TRESTRequestMethod::rmPUT;
  if (m == "DELETE") return TRESTRequestMethod::rmDELETE;
  if (m == "PATCH") return TRESTRequestMethod::rmPATCH;
  throw std::invalid_argument("unknown method " + text + " (GET, POST, PUT, DELETE or PATCH)");
}

TRESTContentType ParseContentType(const std::string& text) {
  // Walks the content types from index 1 to kLastRESTContentType and compares their MIME names
  // case-insensitively with the given text.
  for (unsigned i = 1; i <= kLastRESTContentType; ++i) {
    const auto type = static_cast<TRESTContentType>(i);
    if (Upper(ContentTypeMime(type)) == Upper(text)) return type;
  }
  throw std::invalid_argument("unknown content type " + text);
}

// "Name: value" or "name=value" split at the first separator.
std::pair<std::string, std::string> Split(const std::string& text, char sep, const char* what) {
  // The split is at the first separator, so "Authorization: Bearer a:b" keeps "Bearer a:b" whole
  // as the value.
  const size_t at = text.find(sep);
  if (at == std::string::npos) throw std::invalid_argument(std::string("expected ") + what + ": " + text);
  std::string value = text.substr(at + 1);
  // Only one space after a header's colon is dropped. Values after '=' are kept as written.
  if (sep == ':' && !value.empty() && value.front() == ' ') value.erase(0, 1);
  return {text.substr(0, at), value};
}

std::string ReadBody(const std::string& data) {
  // A leading '@' names a file, so a body that starts with '@' can only be sent from a file. An
  // empty -d stays an empty body.
  if (data.empty() || data.front() != '@') return data;
  return ReadInputFile(data.substr(1), "body file");
}

// Whether the text is a JSON array without elements ("[]" with any blanks).
bool IsEmptyArray(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n";
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos || text[first] != '[')
    return false;
  const size_t next = text.find_first_not_of(kBlanks, first + 1);
  return next != std::string_view::npos && text[next] == ']' &&
         text.find_first_not_of(kBlanks, next + 1) == std::string_view::npos;
}

int Run(const RestOptions& o) {
  TRESTParameters params;
  // Headers go in first, then query parameters, each in command-line order.
  for (const auto& h : o.headers) {
    auto [name, value] = Split(h, ':', "-H 'Name: value'");
    params.push_back(TDB::RestParam(name, value, TRESTRequestParameterKind::pkHTTPHEADER));
  }
  for (const auto& q : o.queries) {
    auto [name, value] = Split(q, '=', "-q name=value");
    params.push_back(TDB::RestParam(name, value, TRESTRequestParameterKind::pkGETorPOST));
  }
  std::unique_ptr<TStringStream> body;
  TRESTContentType type = TRESTContentType::ctNone;
  // has_data, not data.empty(), decides, so `-d ""` still sends an empty body with a content type
  // (JSON unless --content-type says otherwise).
  if (o.has_data) {
    body = std::make_unique<TStringStream>(ReadBody(o.data));
    type = o.content_type.empty() ? TRESTContentType::ctAPPLICATION_JSON : ParseContentType(o.content_type);
  }
  // The split is at the first colon, so the password may hold colons. "ann" alone gives an empty
  // password.
  const size_t colon = o.user.find(':');
  const std::string user = o.user.substr(0, colon);
  const std::string password = colon == std::string::npos ? std::string() : o.user.substr(colon + 1);

  // The method is parsed before any client is created, so a bad method fails without touching a
  // server.
  const TRESTRequestMethod method = ParseMethod(o.method);
  std::unique_ptr<TClient> client;
  if (!o.via.empty()) {
    const ServerAddress server = ParseVia(o.via);
    client = remote::CreateClient(server.host, server.port);
  }
  // index stays -1 until GetRESTResult has taken a result slot. A throw after that frees the slot
  // before the exception goes on.
  int index = -1;
  bool ok = false;
  try {
    ok = client ? TDB::GetRESTResult(index, client.get(), o.url, {}, params, body.get(), type, method, user,
                                     password)
                : TDB::GetRESTResult(index, o.url, {}, params, body.get(), type, method, user, password);
  } catch (...) {
    if (index >= 0) TDB::RESTResults().Free(index);
    throw;
  }
  // From here every path has to free the slot: the rethrow at 571 does so, and all other paths
  // reach 586.
  TRESTResult& result = *TDB::RESTResults()[index];
  // The body goes out from the record itself: an answer near the size cap is not copied.
  auto write_raw = [&](std::ostream& out) {
    out.write(reinterpret_cast<const char*>(result.RawBytes.data()),
              static_cast<std::streamsize>(result.RawBytes.size()));
    // A newline is added only when the body does not already end with one.
    if (!result.RawBytes.empty() && result.RawBytes.back() != '\n')
      out << '\n';
  };
  int code = 0;
  if (!ok) {
    // A failed call prints the message, then the raw body, on standard error and exits with 1.
    std::cerr << "webdb: " << result.ErrMsg << '\n';  // then the answer's body as it came
    write_raw(std::cerr);
    code = 1;
  } else if (o.table) {
    result.RawBytes = {};  // the table reads the text only, and takes it over
    // This must be tested before Content is moved away on the next lines.
    const bool empty_array = IsEmptyArray(result.Content);
    TMemTable table;
    bool added = false;
    try {
      added = TDB::AddJsonToDataSet(table, std::move(result.Content), {});
    } catch (const TDB::EDataTypeCoersion& e) {
      std::cerr << "webdb: member '" << e.Member() << "' has values of different JSON types\n";
      code = 1;
    } catch (...) {
      TDB::RESTResults().Free(index);
      throw;
    }
    if (added) {
      // The table is written through the C stdout stream. Flushing cout first keeps any earlier
      // C++ output ahead of it.
      std::cout.flush();
      PrintDataSet(table, OutputFormat::Table, stdout);
    } else if (code == 0 && empty_array) {
      std::cout << "\n\n";  // a table without columns or rows: an empty heading and rule
    } else if (code == 0) {
      std::cerr << "webdb: the answer is no JSON object or array of objects\n";
      code = 1;
    }
  } else {
    write_raw(std::cout);
  }
  TDB::RESTResults().Free(index);
  return code;
}

} // namespace

void AddRestCommand(CLI::App& app, int& exit_code) {
  // The options live in a shared_ptr that the callback captures, so they outlive this function
  // until CLI11 runs the callback.
  auto opts = std::make_shared<RestOptions>();
  auto* cmd = app.add_subcommand("rest", "Call a REST service and print the answer");
  cmd->add_option("method", opts->method, "GET, POST, PUT, DELETE or PATCH")->required();
  cmd->add_option("url", opts->url, "Full URL of the resource")->required();
  cmd->add_option("-H,--header", opts->headers, "Request header 'Name: value' (repeatable)");
  cmd->add_option("-q,--query", opts->queries, "Parameter name=value: query, or form body of POST/PUT/PATCH without -d");
  auto* data = cmd->add_option("-d,--data", opts->data, "Request body, or @FILE for a file's bytes");
  cmd->add_option("--content-type", opts->content_type, "MIME type of the body (default application/json)")
      ->needs(data);
  cmd->add_option("-u,--user", opts->user, "USER:PASS for basic authentication");
  cmd->add_flag("--table", opts->table, "Print a JSON answer as a table");
  cmd->add_option("--via", opts->via, "Have the webdb server at webdb://HOST[:PORT] make the call");
  cmd->footer("Examples:\n"
              "  webdb rest GET https://example.com/api/items -q page=2 --table\n"
              "  webdb rest POST https://example.com/api/items -d @item.json -u ann:secret\n"
              "  webdb rest GET http://127.0.0.1:8080/items --via webdb://127.0.0.1:7433");
  cmd->callback([opts, data, &exit_code] {
    // The count of -d, rather than its text, tells an empty body apart from no body.
    opts->has_data = data->count() > 0;
    exit_code = Run(*opts);
  });
}

} // namespace webdb::cli
