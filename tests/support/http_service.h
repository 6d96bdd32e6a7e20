// A real HTTP service on 127.0.0.1 (system-chosen port) for REST tests, run in the test process.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace webdb::test {

// Routes:
//   GET  /json       200 {"id":7,"name":"Ann"} as application/json; charset=utf-8
//   GET  /array      200 a JSON array of two objects (Id, Name, Active)
//   GET  /binary     200 the bytes 00..FF as application/octet-stream
//   GET  /latin1     200 "café" in ISO-8859-1 (text/plain; charset=iso-8859-1)
//   GET  /notfound   404 {"error":"no such thing"} as application/json
//   GET  /fail       500 "boom" as text/plain
//   GET  /auth       200 "welcome" for basic authentication user:secret, else 401
//   ANY  /echo...    200 a JSON object describing the request: method, path, target (path
//                    and query), authorization, content_type, cookie, headers (every X-*
//                    header), params (query and form), body, files (name -> filename, content)
//   GET  /json-mb    200 a JSON array of objects of about 1 MB
//   GET  /mixed      200 [{"n":1},{"n":"x"}]; GET /empty 200 []
//   GET  /undefined-byte  200 "café \x81 ok" as windows-1252, where 0x81 is no character
//   GET  /bad-utf8   200 "ok \xff\xc3 end" declared as UTF-8
//   GET  /to-ftp     302 to an ftp:// URL; GET /redirect?to=URL 302 to URL
//   GET  /long-header-line   200 with one 10 MB header line; /many-header-lines: 40 of 60 KB
//   GET  /slow       200 after SlowMillis (default 3000) unless the service stops first
class HttpService {
public:
  HttpService();
  ~HttpService();
  HttpService(const HttpService&) = delete;
  HttpService& operator=(const HttpService&) = delete;

  [[nodiscard]] int Port() const { return port_; }
  [[nodiscard]] std::string BaseUrl() const;  // "http://127.0.0.1:<port>"
  int SlowMillis = 3000;

private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  int port_ = 0;
};

} // namespace webdb::test
