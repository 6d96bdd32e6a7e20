// HTTP requests over libcurl: URL, parameters by kind, body, basic authentication, time-outs.
#include "rest_client.h"

#include <curl/curl.h>
#include <iconv.h>
#include <simdjson.h>

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cctype>
#include <cerrno>
#include <memory>
#include <mutex>
#include <string_view>

#include "webdb/platform/utf8.h"
#include "webdb/platform/exceptions.h"

namespace webdb {

namespace {
std::mutex g_settings_mutex;
TRESTSettings g_settings;  // guarded by g_settings_mutex
} // namespace

TRESTSettings GetRESTSettings() {
  std::lock_guard lock(g_settings_mutex);
  return g_settings;
}

void SetRESTSettings(const TRESTSettings& settings) {
  std::lock_guard lock(g_settings_mutex);
  g_settings = settings;
}

namespace rest {

namespace {

using Kind = TRESTRequestParameterKind;

struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using CurlList = std::unique_ptr<curl_slist, CurlDeleter>;
using CurlMime = std::unique_ptr<curl_mime, CurlDeleter>;

struct IconvDeleter {
  void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};

constexpr const char* kOp = "TDB.GetRESTResult: ";

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw ESocketError(std::string(kOp) + "libcurl failed to start");
  });
}

bool DoNotEncode(const TRESTParameter& p) {
  return (p.Options & OptionBit(TRESTRequestParameterOption::poDoNotEncode)) != 0;
}

// Percent-encodes every byte except the unreserved characters of RFC 3986.
std::string Encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string EncodeIf(const TRESTParameter& p, const std::string& text) { return DoNotEncode(p) ? text : Encode(text); }

std::string Pair(const TRESTParameter& p) { return EncodeIf(p, p.Name) + "=" + EncodeIf(p, p.Value); }

bool HasKind(const Request& r, Kind kind) {
  return std::any_of(r.parameters.begin(), r.parameters.end(), [kind](const auto& p) { return p.Kind == kind; });
}

bool HasBody(const Request& r) { return r.has_body || HasKind(r, Kind::pkREQUESTBODY); }

bool MethodSendsForm(TRESTRequestMethod m) {
  return m == TRESTRequestMethod::rmPOST || m == TRESTRequestMethod::rmPUT || m == TRESTRequestMethod::rmPATCH;
}

// pkGETorPOST parameters go into the query unless they form the body (see Execute).
bool QueryTakesGetOrPost(const Request& r) {
  return !MethodSendsForm(r.method) || HasBody(r);
}

const char* MethodName(TRESTRequestMethod m) {
  switch (m) {
    case TRESTRequestMethod::rmPOST: return "POST";
    case TRESTRequestMethod::rmPUT: return "PUT";
    case TRESTRequestMethod::rmGET: return "GET";
    case TRESTRequestMethod::rmDELETE: return "DELETE";
    case TRESTRequestMethod::rmPATCH: return "PATCH";
  }
  return "GET";
}

std::string ReplaceSegments(std::string text, const TRESTParameters& params) {
  for (const auto& p : params) {
    if (p.Kind != Kind::pkURLSEGMENT) continue;
    const std::string key = "{" + p.Name + "}";
    const std::string value = EncodeIf(p, p.Value);
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
      text.replace(at, key.size(), value);
  }
  return text;
}

std::string Base64(std::string_view in) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    const uint32_t v = static_cast<uint8_t>(in[i]) << 16 | static_cast<uint8_t>(in[i + 1]) << 8 |
                       static_cast<uint8_t>(in[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  if (i < in.size()) {
    uint32_t v = static_cast<uint8_t>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<uint8_t>(in[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < in.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Refuses a text that would end a header line (or the text) early: CR, LF or NUL.
void CheckLineText(std::string_view text, const char* part, const std::string& name) {
  const size_t at = text.find_first_of(std::string_view("\r\n\0", 3));
  if (at == std::string_view::npos)
    return;
  const char* what = text[at] == '\r'   ? "a carriage return (CR)"
                     : text[at] == '\n' ? "a line feed (LF)"
                                        : "a NUL byte";
  throw EConvertError(std::string(kOp) + part + " '" + name + "' holds " + what +
                      "; header names and values, cookie names and values and parameter names "
                      "cannot hold CR, LF or NUL");
}

// Every parameter name, and the names and values of headers and cookies, before any of
// them is put into the request.
void CheckParameters(const TRESTParameters& params) {
  for (const auto& p : params) {
    std::string shown;
    for (const char c : p.Name)
      shown += c == '\r' ? "\\r" : c == '\n' ? "\\n" : c == '\0' ? "\\0" : std::string(1, c);
    CheckLineText(p.Name, "the name of parameter", shown);
    if (p.Kind == Kind::pkHTTPHEADER)
      CheckLineText(p.Value, "the value of header", shown);
    if (p.Kind == Kind::pkCOOKIE)
      CheckLineText(p.Value, "the value of cookie", shown);
  }
}

// State the callbacks fill while a transfer runs.
struct Transfer {
  CURL* handle = nullptr;
  Response response;
  size_t max_body = 0;
  bool too_large = false;
  bool in_header = true;  // between a status line and the blank line that ends its header
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  auto& body = t->response.body;
  if (body.size() + n > t->max_body) {
    t->too_large = true;
    return 0;  // makes libcurl stop with a write error
  }
  if (body.empty()) {
    // Room for the whole body at once when its length is announced (and allowed), so
    // the buffer does not grow by doubling past what arrives.
    curl_off_t announced = -1;
    if (curl_easy_getinfo(t->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
        announced > 0 && static_cast<size_t>(announced) <= t->max_body)
      body.reserve(static_cast<size_t>(announced));
  }
  body.insert(body.end(), reinterpret_cast<const uint8_t*>(data),
              reinterpret_cast<const uint8_t*>(data) + n);
  return n;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  const std::string_view line(data, n);
  if (line.rfind("HTTP/", 0) == 0)
    t->in_header = true;
  if (line == "\r\n" || line == "\n")
    t->in_header = false;
  if (line.rfind("HTTP/", 0) == 0) {
    // A new status line (after a redirect or a 100 Continue): forget the previous headers.
    t->response.content_encoding.clear();
    t->response.reason.clear();
    const size_t code_at = line.find(' ');
    if (code_at != std::string_view::npos) {
      const size_t reason_at = line.find(' ', code_at + 1);
      if (reason_at != std::string_view::npos) t->response.reason = Trim(line.substr(reason_at + 1));
    }
  } else if (const size_t colon = line.find(':'); colon != std::string_view::npos) {
    if (Lower(std::string(line.substr(0, colon))) == "content-encoding")
      t->response.content_encoding = Trim(line.substr(colon + 1));
  }
  return n;
}

// Scheme, host and port of url (the default port of the scheme when it names none).
bool SplitUrl(const char* url, std::string& scheme, std::string& host, int& port) {
  std::unique_ptr<CURLU, void (*)(CURLU*)> u(curl_url(), &curl_url_cleanup);
  if (!u || url == nullptr || curl_url_set(u.get(), CURLUPART_URL, url, 0) != CURLUE_OK) return false;
  auto part = [&](CURLUPart which, unsigned flags, std::string& out) {
    char* text = nullptr;
    if (curl_url_get(u.get(), which, &text, flags) != CURLUE_OK) return false;
    out = text;
    curl_free(text);
    return true;
  };
  std::string port_text;
  if (!part(CURLUPART_SCHEME, 0, scheme) || !part(CURLUPART_HOST, 0, host) ||
      !part(CURLUPART_PORT, CURLU_DEFAULT_PORT, port_text))
    return false;
  port = std::atoi(port_text.c_str());
  return true;
}

// Asks the caller's host check before each connection; the URL libcurl is about to reach is
// the effective one (it follows every redirect). Opens the socket itself when allowed.
struct Guard {
  CURL* handle = nullptr;
  const TRESTCallOptions* options = nullptr;
  std::string refused;  // the check's text for the connection it refused
};

curl_socket_t OnOpenSocket(void* user, curlsocktype purpose, curl_sockaddr* address) {
  auto* g = static_cast<Guard*>(user);
  if (purpose == CURLSOCKTYPE_IPCXN && g->options->HostCheck) {
    char* url = nullptr;
    curl_easy_getinfo(g->handle, CURLINFO_EFFECTIVE_URL, &url);
    std::string scheme, host;
    int port = 0;
    try {
      g->refused = SplitUrl(url, scheme, host, port)
                       ? g->options->HostCheck(scheme, host, port)
                       : "the address " + std::string(url ? url : "") + " cannot be read";
    } catch (const std::exception& e) {
      g->refused = e.what();
    } catch (...) {
      g->refused = "the host check failed";
    }
    if (!g->refused.empty()) return CURL_SOCKET_BAD;
  }
  return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* cancel = static_cast<const std::atomic<bool>*>(user);
  return cancel->load(std::memory_order_acquire) ? 1 : 0;
}

// Splits "type/sub; charset=x" into the media type and the charset.
void SplitContentType(const char* header, Response& r) {
  if (header == nullptr) return;
  const std::string_view value(header);
  const size_t semi = value.find(';');
  r.content_type = Trim(value.substr(0, semi));
  if (semi == std::string_view::npos) return;
  const std::string params = Lower(std::string(value.substr(semi + 1)));
  const size_t at = params.find("charset=");
  if (at == std::string::npos) return;
  std::string cs = params.substr(at + 8);
  cs = cs.substr(0, cs.find(';'));
  cs = Trim(cs);
  if (cs.size() >= 2 && cs.front() == '"' && cs.back() == '"') cs = cs.substr(1, cs.size() - 2);
  r.charset = cs;
}

// libcurl's detailed message of the last failure, turned into the one exception type.
class CurlError {
public:
  CurlError() { buf_[0] = '\0'; }
  char* Buffer() { return buf_; }
  void Check(CURLcode rc, const char* what = nullptr) const {
    if (rc == CURLE_OK) return;
    std::string msg = buf_[0] != '\0' ? std::string(buf_) : std::string(curl_easy_strerror(rc));
    if (what != nullptr) msg = std::string(what) + ": " + msg;
    throw ESocketError(kOp + msg);
  }

private:
  char buf_[CURL_ERROR_SIZE];
};

template <typename T>
void SetOpt(CURL* h, CURLoption opt, T value) {
  const CURLcode rc = curl_easy_setopt(h, opt, value);
  if (rc != CURLE_OK) throw ESocketError(std::string(kOp) + curl_easy_strerror(rc));
}

} // namespace

std::string BuildUrl(const Request& r) {
  std::string base = ReplaceSegments(r.base_url, r.parameters);
  std::string resource = ReplaceSegments(r.resource, r.parameters);
  std::string url = base;
  if (!resource.empty()) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    size_t skip = 0;
    while (skip < resource.size() && resource[skip] == '/') ++skip;
    url += '/';
    url.append(resource, skip);
  }
  const bool get_or_post_in_query = QueryTakesGetOrPost(r);
  char sep = url.find('?') == std::string::npos ? '?' : '&';
  for (const auto& p : r.parameters) {
    if (p.Kind != Kind::pkGETorPOST || !get_or_post_in_query) continue;
    url += sep;
    url += Pair(p);
    sep = '&';
  }
  return url;
}

Response Execute(const Request& r, const TRESTSettings& settings, const TRESTCallOptions& options) {
  GlobalInit();
  CurlHandle handle(curl_easy_init());
  if (!handle) throw ESocketError(std::string(kOp) + "libcurl could not make a request handle");
  CURL* h = handle.get();
  CheckParameters(r.parameters);
  CurlError error;
  SetOpt(h, CURLOPT_ERRORBUFFER, error.Buffer());
  SetOpt(h, CURLOPT_NOSIGNAL, 1L);
  // Only http and https, for the request and for every redirect: no local files, no
  // other protocols a hostile server could send the client to.
#if LIBCURL_VERSION_NUM >= 0x075500  // 7.85.0 names protocols by text
  SetOpt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  SetOpt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
  SetOpt(h, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
  SetOpt(h, CURLOPT_REDIR_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif

  const std::string url = BuildUrl(r);
  SetOpt(h, CURLOPT_URL, url.c_str());
  SetOpt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.ConnectTimeout.count()));
  SetOpt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.Timeout.count()));
  SetOpt(h, CURLOPT_FOLLOWLOCATION, 1L);
  SetOpt(h, CURLOPT_MAXREDIRS, 10L);
  if (!settings.CAFile.empty()) SetOpt(h, CURLOPT_CAINFO, settings.CAFile.c_str());
  Guard guard;
  guard.handle = h;
  guard.options = &options;
  if (options.HostCheck) {
    SetOpt(h, CURLOPT_OPENSOCKETFUNCTION, &OnOpenSocket);
    SetOpt(h, CURLOPT_OPENSOCKETDATA, &guard);
  }
  if (options.Cancel != nullptr) {
    SetOpt(h, CURLOPT_NOPROGRESS, 0L);
    SetOpt(h, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    SetOpt(h, CURLOPT_XFERINFODATA, options.Cancel);
  }

  // Headers: basic authentication on every request, also with an empty user name and
  // password; no "Expect: 100-continue" round trip; then the caller's headers.
  CurlList headers;
  auto add_header = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next == nullptr) throw ESocketError(std::string(kOp) + "out of memory for a header");
    (void)headers.release();  // the list's head stays the same node once it exists
    headers.reset(next);
  };
  add_header("Authorization: Basic " + Base64(r.user_name + ":" + r.password));
  add_header("Expect:");

  std::string cookies;
  std::string body;
  std::string form;
  bool files = false;
  for (const auto& p : r.parameters) {
    switch (p.Kind) {
      case Kind::pkHTTPHEADER:
        // "Name;" sends a header with an empty value ("Name:" would remove it).
        add_header(p.Value.empty() ? p.Name + ";" : p.Name + ": " + p.Value);
        break;
      case Kind::pkCOOKIE:
        if (!cookies.empty()) cookies += "; ";
        cookies += p.Name + "=" + EncodeIf(p, p.Value);
        break;
      case Kind::pkREQUESTBODY:
        if (!r.has_body) body += p.Value;
        break;
      case Kind::pkGETorPOST:
        if (!QueryTakesGetOrPost(r)) {
          if (!form.empty()) form += '&';
          form += Pair(p);
        }
        break;
      case Kind::pkFILE:
        files = true;
        break;
      case Kind::pkURLSEGMENT:
        break;
    }
  }
  if (r.has_body) body = r.body;
  if (!cookies.empty()) SetOpt(h, CURLOPT_COOKIE, cookies.c_str());

  CurlMime mime;
  const std::string method = MethodName(r.method);
  if (files) {
    if (HasBody(r)) throw ESocketError(std::string(kOp) + "file parameters cannot be sent together with a request body");
    mime.reset(curl_mime_init(h));
    if (!mime) throw ESocketError(std::string(kOp) + "libcurl could not make a multipart body");
    for (const auto& p : r.parameters) {
      if (p.Kind != Kind::pkFILE && !(p.Kind == Kind::pkGETorPOST && !QueryTakesGetOrPost(r))) continue;
      curl_mimepart* part = curl_mime_addpart(mime.get());
      error.Check(curl_mime_name(part, p.Name.c_str()), "multipart field name");
      if (p.Kind == Kind::pkFILE)
        error.Check(curl_mime_filedata(part, p.Value.c_str()), p.Value.c_str());
      else
        error.Check(curl_mime_data(part, p.Value.data(), p.Value.size()), "multipart field");
    }
    SetOpt(h, CURLOPT_MIMEPOST, mime.get());
    if (method != "POST") SetOpt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else {
    const bool send_form = !HasBody(r) && MethodSendsForm(r.method);
    const std::string& payload = send_form ? form : body;
    if (send_form || HasBody(r)) {
      SetOpt(h, CURLOPT_POSTFIELDS, payload.c_str());
      SetOpt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
      if (send_form) {
        add_header("Content-Type: application/x-www-form-urlencoded");
      } else {
        const std::string mime_type = ContentTypeMime(r.body_type);
        add_header(mime_type.empty() ? "Content-Type:" : "Content-Type: " + mime_type);
      }
      if (method != "POST") SetOpt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (r.method == TRESTRequestMethod::rmGET) {
      SetOpt(h, CURLOPT_HTTPGET, 1L);
    } else {
      SetOpt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
  }
  SetOpt(h, CURLOPT_HTTPHEADER, headers.get());

  Transfer transfer;
  transfer.handle = h;
  transfer.max_body = settings.MaxResponseBytes;
  SetOpt(h, CURLOPT_WRITEFUNCTION, &OnBody);
  SetOpt(h, CURLOPT_WRITEDATA, &transfer);
  SetOpt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
  SetOpt(h, CURLOPT_HEADERDATA, &transfer);

  const CURLcode rc = curl_easy_perform(h);
  if (!guard.refused.empty()) throw ESocketError(guard.refused);
  if (options.Cancel != nullptr && options.Cancel->load(std::memory_order_acquire))
    throw ESocketError(std::string(kOp) + "the call was cancelled");
  if (transfer.too_large)
    throw ESocketError(std::string(kOp) + "the answer body exceeds " +
                       std::to_string(settings.MaxResponseBytes) + " bytes");
  // libcurl refuses a header line longer than its own limit as if memory had run out (a
  // header too long in all it reports with its own message).
  if (rc == CURLE_OUT_OF_MEMORY && transfer.in_header)
    throw ESocketError(std::string(kOp) +
                       "the answer's header is too long (a header line of more than " +
                       std::to_string(CURL_MAX_HTTP_HEADER) + " bytes)");
  if (rc == CURLE_UNSUPPORTED_PROTOCOL) {
    long redirects = 0;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_COUNT, &redirects);
    char* where = nullptr;
    curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &where);
    throw ESocketError(std::string(kOp) + (redirects > 0 ? "a redirect to " : "") +
                       (where != nullptr ? std::string(where) : url) +
                       " is refused: requests and redirects use http or https only");
  }
  error.Check(rc);

  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &transfer.response.status);
  char* content_type = nullptr;
  curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &content_type);
  SplitContentType(content_type, transfer.response);
  return std::move(transfer.response);
}

namespace {

bool IsLatin1(const std::string& cs) {
  return cs == "iso-8859-1" || cs == "iso8859-1" || cs == "iso_8859-1" || cs == "latin1" ||
         cs == "latin-1" || cs == "l1" || cs == "iso-ir-100" || cs == "cp819" || cs == "ibm819";
}

// Latin-1 to UTF-8: every byte is one character; bytes from 0x80 take two.
std::string Latin1ToUtf8(std::string_view in) {
  size_t high = 0;
  for (const char c : in)
    high += static_cast<uint8_t>(c) >> 7;
  std::string out;
  out.reserve(in.size() + high + simdjson::SIMDJSON_PADDING);  // room for a JSON parse in place
  for (const char c : in) {
    const auto b = static_cast<uint8_t>(c);
    if (b < 0x80) {
      out += c;
    } else {
      out += static_cast<char>(0xC0 | (b >> 6));
      out += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return out;
}

// Converts `in` through `cd`, a byte that cannot be converted becoming U+FFFD. With
// `out` null it only counts the bytes the result takes (through a small scratch buffer).
size_t Convert(iconv_t cd, std::string_view in, std::string* out) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  char scratch[16384];
  size_t total = 0;
  char* in_ptr = const_cast<char*>(in.data());
  size_t in_left = in.size();
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  auto emit = [&](const char* data, size_t n) {
    if (out != nullptr)
      out->append(data, n);
    total += n;
  };
  while (true) {
    char* out_ptr = scratch;
    size_t out_left = sizeof scratch;
    const size_t rc = in_left == 0
                          ? iconv(cd, nullptr, nullptr, &out_ptr, &out_left)  // flush the state
                          : iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
    const int err = rc == static_cast<size_t>(-1) ? errno : 0;
    emit(scratch, static_cast<size_t>(out_ptr - scratch));
    if (err == E2BIG)
      continue;
    if (err == EILSEQ || err == EINVAL) {
      // An invalid or cut-short sequence: one byte becomes U+FFFD, then go on after it.
      emit(kReplacement.data(), kReplacement.size());
      ++in_ptr;
      --in_left;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      continue;
    }
    if (in_left == 0 && rc != static_cast<size_t>(-1)) {
      if (out_ptr == scratch)
        break;  // flushed, nothing more
      continue;
    }
    if (err != 0)
      break;  // an error iconv does not name; what was converted stays
  }
  return total;
}

}  // namespace

std::string BodyAsUtf8(const Response& r) {
  const std::string_view bytes(reinterpret_cast<const char*>(r.body.data()), r.body.size());
  const std::string& cs = r.charset;
  if (bytes.empty())
    return {};
  if (IsLatin1(cs))
    return Latin1ToUtf8(bytes);
  iconv_t raw = reinterpret_cast<iconv_t>(-1);
  if (!cs.empty() && cs != "utf-8" && cs != "utf8" && cs != "us-ascii" && cs != "ascii")
    raw = iconv_open("UTF-8", cs.c_str());
  if (raw == reinterpret_cast<iconv_t>(-1)) {
    // UTF-8 (declared, or no or an unknown charset): the bytes as they are when they are
    // well-formed, else with U+FFFD in place of what is not. Well-formed text gets the JSON
    // parser's padding as spare room, so that reading it as JSON needs no further copy.
    if (!IsValidUtf8(bytes))
      return WithInvalidUtf8Replaced(bytes);
    std::string out;
    out.reserve(bytes.size() + simdjson::SIMDJSON_PADDING);
    out.assign(bytes);
    return out;
  }
  std::unique_ptr<void, IconvDeleter> cd(raw);
  std::string out;
  // Counted first: allocated once, with room for a JSON parse in place.
  out.reserve(Convert(raw, bytes, nullptr) + simdjson::SIMDJSON_PADDING);
  Convert(raw, bytes, &out);
  return out;
}

std::string StatusText(long status, const std::string& reason) {
  std::string phrase = reason;
  if (phrase.empty()) {
    switch (status) {
      case 400: phrase = "Bad Request"; break;
      case 401: phrase = "Unauthorized"; break;
      case 403: phrase = "Forbidden"; break;
      case 404: phrase = "Not Found"; break;
      case 405: phrase = "Method Not Allowed"; break;
      case 408: phrase = "Request Timeout"; break;
      case 409: phrase = "Conflict"; break;
      case 422: phrase = "Unprocessable Entity"; break;
      case 429: phrase = "Too Many Requests"; break;
      case 500: phrase = "Internal Server Error"; break;
      case 502: phrase = "Bad Gateway"; break;
      case 503: phrase = "Service Unavailable"; break;
      case 504: phrase = "Gateway Timeout"; break;
      default: break;
    }
  }
  return phrase.empty() ? std::to_string(status) : std::to_string(status) + " " + phrase;
}

} // namespace rest
} // namespace webdb
