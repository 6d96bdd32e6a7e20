// The in-process HTTP service behind the REST tests.
#include "support/http_service.h"

#include <httplib.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace webdb::test {

namespace {

using Json = nlohmann::ordered_json;

// ordered_json keeps insertion order, so the echo's key order is the same on every request.
Json Describe(const httplib::Request& req) {
  Json out;
  out["method"] = req.method;
  out["path"] = req.path;
  out["target"] = req.target;
  out["authorization"] = req.get_header_value("Authorization");
  out["content_type"] = req.get_header_value("Content-Type");
  out["cookie"] = req.get_header_value("Cookie");
  Json headers = Json::object();
  for (const auto& [name, value] : req.headers)
    if (name.size() > 2 && (name[0] == 'X' || name[0] == 'x') && name[1] == '-') headers[name] = value;
  out["headers"] = headers;
  Json params = Json::object();
  for (const auto& [name, value] : req.params) params[name] = value;
  out["params"] = params;
  out["body"] = req.body;
  Json files = Json::object();
  // Multipart uploads are echoed by field name with their file name and content.
  for (const auto& [name, file] : req.files) files[name] = {{"filename", file.filename}, {"content", file.content}};
  out["files"] = files;
  return out;
}

} // namespace

HttpService::HttpService() : server_(std::make_unique<httplib::Server>()) {
  auto& s = *server_;
  s.Get("/json", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"id":7,"name":"Ann"})", "application/json; charset=utf-8");
  });
  s.Get("/array", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"([{"Id":1,"Name":"Ann","Active":true},{"Id":2,"Name":"Bob","Active":false}])",
                    "application/json");
  });
  s.Get("/binary", [](const httplib::Request&, httplib::Response& res) {
    std::string bytes;
    // All 256 byte values in ascending order, 0 first.
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    res.set_content(bytes, "application/octet-stream");
  });
  s.Get("/latin1", [](const httplib::Request&, httplib::Response& res) {
    // The last byte is not ASCII, so decoding it depends on the declared charset.
    res.set_content("caf\xe9", "text/plain; charset=iso-8859-1");
  });
  s.Get("/notfound", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content(R"({"error":"no such thing"})", "application/json");
  });
  s.Get("/fail", [](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    res.set_content("boom", "text/plain");
  });
  s.Get("/auth", [](const httplib::Request& req, httplib::Response& res) {
    // Any other header value, or none, gets 401 with a text body.
    if (req.get_header_value("Authorization") == "Basic dXNlcjpzZWNyZXQ=") {  // user:secret
      res.set_content("welcome", "text/plain");
    } else {
      res.status = 401;
      res.set_content("who are you?", "text/plain");
    }
  });
  s.Get("/mixed", [](const httplib::Request&, httplib::Response& res) {
    // The field n is a number in the first object and a string in the second.
    res.set_content(R"([{"n":1},{"n":"x"}])", "application/json");
  });
  s.Get("/empty", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("[]", "application/json");
  });
  s.Get("/undefined-byte", [](const httplib::Request&, httplib::Response& res) {
    // 0x81 is no character of windows-1252
    res.set_content("caf\xe9 \x81 ok", "text/plain; charset=windows-1252");
  });
  s.Get("/bad-utf8", [](const httplib::Request&, httplib::Response& res) {
    // Declared UTF-8 but malformed: 0xFF never occurs in UTF-8, and 0xC3 is a lead byte followed
    // by a space instead of a continuation byte.
    res.set_content("ok \xff\xc3 end", "text/plain; charset=utf-8");
  });
  s.Get("/json-mb", [](const httplib::Request&, httplib::Response& res) {
    // Built once, on the first request; objects are added until the text reaches at least 1 << 20
    // = 1048576 bytes, then the closing bracket is appended.
    static const std::string big = [] {
      std::string out = "[";
      for (int i = 0; out.size() < (size_t{1} << 20); ++i) {
        if (i > 0) out += ',';
        out += R"({"id":)" + std::to_string(i) + R"(,"name":"item )" + std::to_string(i) +
               R"(","price":12.5,"active":true,"note":null})";
      }
      return out + "]";
    }();
    res.set_content(big, "application/json");
  });
  s.Get("/redirect", [](const httplib::Request& req, httplib::Response& res) {
    // The redirect target is whatever the client passes as the "to" parameter.
    res.set_redirect(req.get_param_value("to"));
  });
  s.Get("/to-ftp", [](const httplib::Request&, httplib::Response& res) {
    // A redirect to a scheme other than HTTP.
    res.set_redirect("ftp://127.0.0.1:1/x");
  });
  s.Get("/long-header-line", [](const httplib::Request&, httplib::Response& res) {
    // A single header value of 10 << 20 = 10485760 bytes.
    res.set_header("X-Long", std::string(size_t{10} << 20, 'a'));
    res.set_content("never read", "text/plain");
  });
  s.Get("/many-header-lines", [](const httplib::Request&, httplib::Response& res) {
    // Each line is moderate, but the 40 lines of 60000 bytes add up to 2400000 bytes of header.
    for (int i = 0; i < 40; ++i)
      res.set_header("X-Line-" + std::to_string(i), std::string(60'000, 'b'));
    res.set_content("never read", "text/plain");
  });
  const auto echo = [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(Describe(req).dump(), "application/json");
  };
  // The pattern is a regular expression, so /echo and any path continuing it share the one handler
  // for all five methods.
  s.Get("/echo.*", echo);
  s.Post("/echo.*", echo);
  s.Put("/echo.*", echo);
  s.Patch("/echo.*", echo);
  s.Delete("/echo.*", echo);
  s.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
    // The loop checks stopping_ every 10 ms, so the destructor need not wait for the full
    // SlowMillis.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(SlowMillis);
    while (!stopping_ && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    res.set_content("late", "text/plain");
  });

  // A result of zero or below means no port could be bound.
  port_ = s.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("HttpService: cannot bind a loopback port");
  // The socket listens from here on; requests wait in the backlog until the thread accepts.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() only acts on a running server, so wait until the loop has started.
  for (int i = 0; i < 5000 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

HttpService::~HttpService() {
  // stopping_ is set first so a running /slow handler ends early, then the server is stopped and
  // its thread joined.
  stopping_ = true;
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

// The URL uses the loopback address and the port bound in the constructor.
std::string HttpService::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

} // namespace webdb::test
