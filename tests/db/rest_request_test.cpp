// GetRESTResult against a real HTTP service on loopback: answers, errors, parameters, time-outs.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "support/http_service.h"
#include "webdb/db/rest_result.h"
#include "webdb/db/rest_settings.h"
#include "webdb/db/tdb.h"
#include "webdb/platform/exceptions.h"

namespace webdb {
namespace {

using Json = nlohmann::ordered_json;
using K = TRESTRequestParameterKind;
using M = TRESTRequestMethod;
// Option mask for parameters whose value is sent exactly as given, without percent-encoding.
constexpr auto kDoNotEncode = OptionBit(TRESTRequestParameterOption::poDoNotEncode);

// The result store is cleared before and after each test, so indexes start at 0 and no record
// outlives its test. REST settings are saved and restored because some tests shorten the
// time-outs.
class RestRequestTest : public ::testing::Test {
protected:
  void SetUp() override {
    TDB::RESTResults().RemoveAll();
    saved_ = GetRESTSettings();
  }
  void TearDown() override {
    SetRESTSettings(saved_);
    TDB::RESTResults().RemoveAll();
  }

  // Runs one request and returns its record (owned by the store until TearDown).
  TRESTResult& Call(const std::string& resource, const TRESTParameters& params = {}, M method = M::rmGET,
                    TStream* body = nullptr, TRESTContentType type = TRESTContentType::ctNone,
                    const std::string& user = "user", const std::string& password = "secret") {
    // GetRESTResult sets index even when it returns false, so the record can always be looked up.
    // ok_ keeps the return value for the test to check. The returned reference stays valid until
    // the store is cleared.
    int index = -1;
    ok_ = TDB::GetRESTResult(index, service_.BaseUrl(), resource, params, body, type, method, user, password);
    return *TDB::RESTResults()[index];
  }
  // Requires success and parses the answer as JSON. It is meant for service resources that reflect
  // the request back.
  Json Echo(const std::string& resource, const TRESTParameters& params = {}, M method = M::rmGET,
            TStream* body = nullptr, TRESTContentType type = TRESTContentType::ctNone) {
    TRESTResult& r = Call(resource, params, method, body, type);
    EXPECT_TRUE(ok_) << r.ErrMsg;
    return Json::parse(r.Content);
  }

  test::HttpService service_;
  TRESTSettings saved_;
  bool ok_ = false;
};

TEST_F(RestRequestTest, JsonAnswerIsStoredAsTextBytesAndType) {
  // For a UTF-8 JSON answer, Content and RawBytes hold the same bytes. ContentEncoding is empty
  // because the answer carries none.
  TRESTResult& r = Call("/json");
  EXPECT_TRUE(ok_);
  EXPECT_EQ(r.ErrMsg, "");
  EXPECT_EQ(r.Content, R"({"id":7,"name":"Ann"})");
  EXPECT_EQ(std::string(r.RawBytes.begin(), r.RawBytes.end()), r.Content);
  EXPECT_EQ(r.ContentType, "application/json");
  EXPECT_EQ(r.ContentEncoding, "");
}

TEST_F(RestRequestTest, BinaryAndLatin1Answers) {
  // The binary answer is kept byte for byte: 256 bytes, each equal to its index.
  TRESTResult& bin = Call("binary");
  ASSERT_EQ(bin.RawBytes.size(), 256u);
  for (size_t i = 0; i < 256; ++i) ASSERT_EQ(bin.RawBytes[i], i);
  EXPECT_EQ(bin.ContentType, "application/octet-stream");

  TRESTResult& latin = Call("latin1");
  // RawBytes keeps the 4 bytes received. Content becomes 5 bytes, because the last character takes
  // two bytes in UTF-8.
  EXPECT_EQ(latin.Content, "caf\xC3\xA9");  // converted to UTF-8
  EXPECT_EQ(latin.RawBytes.size(), 4u);     // bytes as received
}

// A new result takes the lowest free slot. After slot 0 is freed, the third call gets 0 rather
// than 2.
TEST_F(RestRequestTest, IndexesFollowTheSlotsOfTheStore) {
  int first = -1, second = -1, third = -1;
  const std::string url = service_.BaseUrl();
  TDB::GetRESTResult(first, url, "json", {}, nullptr, {}, M::rmGET, "", "");
  TDB::GetRESTResult(second, url, "json", {}, nullptr, {}, M::rmGET, "", "");
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  TDB::RESTResults().Free(0);
  TDB::GetRESTResult(third, url, "json", {}, nullptr, {}, M::rmGET, "", "");
  EXPECT_EQ(third, 0);
}

// An HTTP error status returns false, and ErrMsg holds the code and reason. Content, ContentType
// and RawBytes are still filled from the error answer.
TEST_F(RestRequestTest, HttpErrorStatusGivesFalseAndKeepsTheAnswer) {
  struct Case {
    const char* resource;
    const char* err;
    const char* content;
    const char* type;
  };
  for (const Case& c : {Case{"notfound", "404 Not Found", R"({"error":"no such thing"})", "application/json"},
                        Case{"fail", "500 Internal Server Error", "boom", "text/plain"}}) {
    SCOPED_TRACE(c.resource);
    TRESTResult& r = Call(c.resource);
    EXPECT_FALSE(ok_);
    EXPECT_EQ(r.ErrMsg, c.err);
    EXPECT_EQ(r.Content, c.content);
    EXPECT_EQ(r.ContentType, c.type);
    EXPECT_EQ(r.RawBytes.size(), std::string(c.content).size());
  }
}

// A wrong password yields false with "401 Unauthorized". Even an empty user and password send an
// Authorization header.
TEST_F(RestRequestTest, BasicAuthenticationGoesWithEveryRequest) {
  EXPECT_EQ(Call("auth").Content, "welcome");
  EXPECT_TRUE(ok_);
  EXPECT_EQ(Call("auth", {}, M::rmGET, nullptr, {}, "user", "wrong").ErrMsg, "401 Unauthorized");
  EXPECT_EQ(Json::parse(Call("echo", {}, M::rmGET, nullptr, {}, "", "").Content)["authorization"], "Basic Og==");
}

TEST_F(RestRequestTest, ParameterKindsReachTheirPlaces) {
  // On a GET, GETorPOST values go to the query, percent-encoded with %20 for space, unless
  // poDoNotEncode is set. URLSEGMENT replaces "{id}" in the resource, also encoded. HTTPHEADER
  // adds a header, and COOKIE joins name=value pairs into the Cookie header.
  const Json j = Echo("echo/{id}/x", {TDB::RestParam("q", "a b&c", K::pkGETorPOST),
                                      TDB::RestParam("raw", "a%2Fb", K::pkGETorPOST, kDoNotEncode),
                                      TDB::RestParam("id", "7 8", K::pkURLSEGMENT),
                                      TDB::RestParam("X-Token", "t-1", K::pkHTTPHEADER),
                                      TDB::RestParam("session", "a%41", K::pkCOOKIE),
                                      TDB::RestParam("plain", "a%41", K::pkCOOKIE, kDoNotEncode)});
  EXPECT_EQ(j["method"], "GET");
  // Worked: "7 8" becomes "7%208" in the path, "a b&c" becomes "a%20b%26c", and "a%2Fb" passes
  // untouched.
  EXPECT_EQ(j["target"], "/echo/7%208/x?q=a%20b%26c&raw=a%2Fb");
  EXPECT_EQ(j["params"]["q"], "a b&c");
  EXPECT_EQ(j["headers"]["X-Token"], "t-1");
  // The service decodes header values once: the encoded value comes back as sent.
  EXPECT_EQ(j["cookie"], "session=a%41; plain=aA");

  // DELETE also carries GETorPOST parameters in the query.
  const Json d = Echo("echo", {TDB::RestParam("q", "1", K::pkGETorPOST)}, M::rmDELETE);
  EXPECT_EQ(d["method"], "DELETE");
  EXPECT_EQ(d["target"], "/echo?q=1");
}

TEST_F(RestRequestTest, GetOrPostParametersFormTheBodyWhenThereIsNone) {
  // Without a body stream, POST, PUT and PATCH send GETorPOST parameters as a form body, and the
  // target has no query.
  for (M method : {M::rmPOST, M::rmPUT, M::rmPATCH}) {
    const Json j = Echo("echo", {TDB::RestParam("a", "1", K::pkGETorPOST), TDB::RestParam("b", "x y", K::pkGETorPOST)},
                        method);
    EXPECT_EQ(j["target"], "/echo");
    EXPECT_EQ(j["content_type"], "application/x-www-form-urlencoded");
    EXPECT_EQ(j["body"], "a=1&b=x%20y");
  }
}

TEST_F(RestRequestTest, BodyStreamIsSentWholeAndItsPositionKept) {
  // The stream's position is at its end before the call, yet the whole body is sent and the
  // position is left where it was.
  TStringStream body(R"({"k": "v"})");
  body.SetPosition(body.Size());
  const Json j = Echo("echo", {TDB::RestParam("q", "1", K::pkGETorPOST)}, M::rmPOST, &body,
                      TRESTContentType::ctAPPLICATION_JSON);
  EXPECT_EQ(j["method"], "POST");
  EXPECT_EQ(j["body"], R"({"k": "v"})");
  EXPECT_EQ(j["content_type"], "application/json");
  EXPECT_EQ(j["target"], "/echo?q=1");  // with a body, the parameters travel in the query
  EXPECT_EQ(body.Position(), body.Size());

  // An empty body stream still sends an empty body with its content type.
  TStringStream empty;
  const Json e = Echo("echo", {}, M::rmPUT, &empty, TRESTContentType::ctTEXT_PLAIN);
  EXPECT_EQ(e["method"], "PUT");
  EXPECT_EQ(e["body"], "");
  EXPECT_EQ(e["content_type"], "text/plain");

  // A REQUESTBODY parameter's value becomes the request body.
  const Json p = Echo("echo", {TDB::RestParam("body", "payload", K::pkREQUESTBODY)}, M::rmPATCH);
  EXPECT_EQ(p["body"], "payload");
}

// A FILE parameter uploads the file under its base name as a multipart part. GETorPOST parameters
// in the same request become parts too.
TEST_F(RestRequestTest, FileParametersUploadAsMultipart) {
  const auto path = std::filesystem::temp_directory_path() / ("webdb_upload_" + std::to_string(::getpid()) + ".txt");
  std::ofstream(path) << "file content";
  const Json j = Echo("echo", {TDB::RestParam("doc", path.string(), K::pkFILE), TDB::RestParam("note", "hi", K::pkGETorPOST)},
                      M::rmPOST);
  std::filesystem::remove(path);
  EXPECT_EQ(j["files"]["doc"]["filename"], path.filename().string());
  EXPECT_EQ(j["files"]["doc"]["content"], "file content");
  EXPECT_EQ(j["files"]["note"]["content"], "hi");
}

TEST_F(RestRequestTest, TransportFailuresRaiseAfterTheRecordWasRegistered) {
  // The 300 ms total time-out makes "slow" fail quickly, while 2 s still allows connecting.
  TRESTSettings s;
  s.ConnectTimeout = std::chrono::milliseconds(2000);
  s.Timeout = std::chrono::milliseconds(300);
  SetRESTSettings(s);
  int refused_port = 0;
  {
    // Starting and destroying a service yields a loopback port where nothing listens, so
    // connecting is refused.
    test::HttpService gone;
    refused_port = gone.Port();
  }
  struct Case {
    std::string url;
    std::string resource;
    const char* expect;  // part of libcurl's message
  };
  // Malformed URLs expect "", which find always matches, so for them only the exception type and
  // prefix are checked.
  const Case cases[] = {
      {"http://127.0.0.1:" + std::to_string(refused_port), "json", "127.0.0.1"},
      {service_.BaseUrl(), "slow", "imed out"},
      {"nota url at all", "", ""},
      {"http://", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + " " + c.resource);
    int index = -1;
    try {
      TDB::GetRESTResult(index, c.url, c.resource, {}, nullptr, {}, M::rmGET, "", "");
      ADD_FAILURE() << "no exception";
    } catch (const ESocketError& e) {
      EXPECT_NE(std::string(e.what()).find(c.expect), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).rfind("TDB.GetRESTResult: ", 0), 0u) << e.what();
    }
    // The record is registered before the exception, so index is set and its slot is filled.
    ASSERT_GE(index, 0);
    EXPECT_NE(TDB::RESTResults()[index], nullptr);
  }
}

TEST_F(RestRequestTest, LineBreaksAndNulInHeadersCookiesAndNamesAreRefused) {
  using namespace std::string_literals;
  struct Case {
    TRESTParameter param;
    const char* expect;
  };
  // Header values holding CR, LF or NUL are refused. A cookie value holding a line break is
  // refused even when it would be encoded. A name with such bytes is refused for every kind, and
  // the message shows it escaped.
  const Case cases[] = {
      {TDB::RestParam("X-A", "1\r\nCookie: injected=1", K::pkHTTPHEADER),
       "the value of header 'X-A' holds a carriage return"},
      {TDB::RestParam("X-A", "1\nX-B: 2", K::pkHTTPHEADER), "line feed"},
      {TDB::RestParam("X-A\r\nX-B", "1", K::pkHTTPHEADER), "the name of parameter 'X-A\\r\\nX-B'"},
      {TDB::RestParam("X-A", "a\0b"s, K::pkHTTPHEADER), "NUL"},
      {TDB::RestParam("c", "v\r\nX-B: 1", K::pkCOOKIE, kDoNotEncode), "the value of cookie 'c'"},
      {TDB::RestParam("c", "v\r\n", K::pkCOOKIE), "the value of cookie 'c'"},
      {TDB::RestParam("c\n", "v", K::pkCOOKIE), "the name of parameter"},
      {TDB::RestParam("q\r\n", "v", K::pkGETorPOST, kDoNotEncode), "the name of parameter"},
      {TDB::RestParam("f\r\nX-B: 1", "/dev/null", K::pkFILE), "the name of parameter"},
      {TDB::RestParam("seg\0"s, "v", K::pkURLSEGMENT), "the name of parameter"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expect);
    try {
      Call("/echo", {c.param});
      ADD_FAILURE() << "no exception";
    } catch (const EConvertError& e) {
      EXPECT_NE(std::string(e.what()).find(c.expect), std::string::npos) << e.what();
    }
  }
  // Encoded values of other kinds may hold any byte.
  const Json j = Echo("/echo", {TDB::RestParam("q", "a\r\nb", K::pkGETorPOST)});
  // A GETorPOST value holding CR LF is percent-encoded into the query and reaches the service
  // intact.
  EXPECT_EQ(j["params"]["q"], "a\r\nb");
}

TEST_F(RestRequestTest, OnlyHttpAndHttpsAreUsedAlsoForRedirects) {
  struct Case {
    std::string url;
    const char* expect;
  };
  // Only http and https are allowed. The check also covers redirect targets, since "/to-ftp"
  // answers with a redirect to an ftp URL.
  const Case cases[] = {
      {"file:///etc/hostname",
       "file:///etc/hostname is refused: requests and redirects use http or https only"},
      {"dict://127.0.0.1:1/", "is refused"},
      {"ftp://127.0.0.1:1/x", "is refused"},
      {service_.BaseUrl() + "/to-ftp", "a redirect to ftp://127.0.0.1:1/x is refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    int index = -1;
    try {
      TDB::GetRESTResult(index, c.url, "", {}, nullptr, {}, M::rmGET, "", "");
      ADD_FAILURE() << "no exception";
    } catch (const ESocketError& e) {
      EXPECT_NE(std::string(e.what()).find(c.expect), std::string::npos) << e.what();
    }
  }
}

TEST_F(RestRequestTest, AnOversizedAnswerHeaderIsReportedAsSuch) {
  struct Case {
    const char* resource;
    const char* expect;
  };
  // A single header line over the limit gets this code's own message. Too many lines trip
  // libcurl's limit instead.
  const Case cases[] = {
      {"long-header-line",
       "the answer's header is too long (a header line of more than 102400 bytes)"},
      {"many-header-lines", "Too large response headers"},  // libcurl's own limit and message
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.resource);
    try {
      Call(c.resource);
      ADD_FAILURE() << "no exception";
    } catch (const ESocketError& e) {
      EXPECT_NE(std::string(e.what()).find(c.expect), std::string::npos) << e.what();
    }
  }
}

TEST_F(RestRequestTest, TextThatCannotBeConvertedIsReplacedAndTheBytesKept) {
  struct Case {
    const char* resource;
    std::string content;
    std::string raw;
  };
  // A byte that cannot be converted becomes U+FFFD (EF BF BD in UTF-8) in Content, one per byte,
  // while RawBytes keeps the bytes as received. An empty raw marks the binary case, checked
  // separately below.
  const Case cases[] = {
      {"undefined-byte", "caf\xC3\xA9 \xEF\xBF\xBD ok", "caf\xe9 \x81 ok"},
      {"bad-utf8", "ok \xEF\xBF\xBD\xEF\xBF\xBD end", "ok \xff\xc3 end"},
      {"binary", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.resource);
    TRESTResult& r = Call(c.resource);
    const std::string raw(r.RawBytes.begin(), r.RawBytes.end());
    if (c.raw.empty()) {
      // Bytes 00..FF: ASCII as it is, each byte from 0x80 one U+FFFD.
      std::string expect;
      // Worked: 128 bytes are copied as they are, and 128 × 3 replacement bytes follow, giving 512
      // bytes of Content from 256 received.
      for (int i = 0; i < 128; ++i)
        expect += static_cast<char>(i);
      for (int i = 128; i < 256; ++i)
        expect += "\xEF\xBF\xBD";
      EXPECT_EQ(r.Content, expect);
      EXPECT_EQ(raw.size(), 256u);
    } else {
      EXPECT_EQ(r.Content, c.content);
      EXPECT_EQ(raw, c.raw);
    }
  }
}

// Base and resource are joined with exactly one slash. A trailing and a leading slash collapse
// into one, one is added when neither has it, and an empty resource uses the base as it stands.
TEST_F(RestRequestTest, UrlJoinsBaseAndResourceWithOneSlash) {
  for (const auto& [base, resource] : {std::pair{service_.BaseUrl() + "/", "/echo"}, std::pair{service_.BaseUrl(), "echo"},
                                       std::pair{service_.BaseUrl() + "/echo", ""}}) {
    int index = -1;
    ASSERT_TRUE(TDB::GetRESTResult(index, base, resource, {}, nullptr, {}, M::rmGET, "", ""));
    EXPECT_EQ(Json::parse(TDB::RESTResults()[index]->Content)["path"], "/echo");
  }
}

} // namespace
} // namespace webdb
