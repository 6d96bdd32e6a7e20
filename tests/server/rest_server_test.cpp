// The remote form of GetRESTResult through a client and a real webdb-server on loopback, against
// a real HTTP service: the same records as the local call, the server's host policy, and
// bounded, clearly reported failures.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/http_service.h"
#include "support/program.h"
#include "support/server_process.h"
#include "support/temp_dir.h"
#include "webdb/client/remote.h"
#include "webdb/command/rest_command.h"
#include "webdb/db/rest_result.h"
#include "webdb/db/rest_settings.h"
#include "webdb/db/tdb.h"
#include "webdb/platform/application.h"
#include "webdb/platform/memtable.h"

namespace webdb {
namespace {

using Json = nlohmann::ordered_json;
using K = TRESTRequestParameterKind;
using M = TRESTRequestMethod;
using CT = TRESTContentType;

std::atomic<double> g_now{45000.0};
double FakeNow() { return g_now.load(); }

struct Call {
  Call(std::string r, TRESTParameters p = {}, M m = M::rmGET, TStream* b = nullptr,
       CT t = CT::ctNone, std::string u = "user", std::string pw = "secret")
      : resource(std::move(r)), params(std::move(p)), method(m), body(b), type(t),
        user(std::move(u)), password(std::move(pw)) {}
  std::string resource;
  TRESTParameters params;
  M method;
  TStream* body;
  CT type;
  std::string user;
  std::string password;
};

class RemoteREST : public ::testing::Test {
protected:
  void SetUp() override {
    TDB::RESTResults().RemoveAll();
    server_ = std::make_unique<test::ServerProcess>(
        data_.Path(), std::vector<std::string>{"--rest-allow", "127.0.0.1:" + std::to_string(service_.Port())});
    client_ = remote::CreateClient("127.0.0.1", server_->Port());
  }
  void TearDown() override {
    TWebDBCommand::SetClock(nullptr);
    client_.reset();
    TDB::RESTResults().RemoveAll();
  }

  // Runs c remotely (or locally) and returns its record; ok_ holds the result.
  TRESTResult& Remote(const Call& c, const std::string& base = {}) {
    int index = -1;
    ok_ = TDB::GetRESTResult(index, client_.get(), base.empty() ? service_.BaseUrl() : base,
                             c.resource, c.params, c.body, c.type, c.method, c.user, c.password);
    EXPECT_GE(index, 0);
    return *TDB::RESTResults()[index];
  }
  TRESTResult& Local(const Call& c) {
    int index = -1;
    ok_ = TDB::GetRESTResult(index, service_.BaseUrl(), c.resource, c.params, c.body, c.type,
                             c.method, c.user, c.password);
    return *TDB::RESTResults()[index];
  }
  static std::string StreamForm(const TRESTResult& r) {
    TMemoryStream s;
    r.SaveToStream(s);
    return s.Bytes();
  }

  test::HttpService service_;
  test::TempDir data_;
  std::unique_ptr<test::ServerProcess> server_;
  std::unique_ptr<TClient> client_;
  bool ok_ = false;
};

// Each case runs remotely and locally: both records must be equal byte for byte.
TEST_F(RemoteREST, RecordsEqualTheLocalCallsByteForByte) {
  TMemTable rows;
  rows.FieldDefs().Add("Name", TFieldType::ftWideString);
  rows.FieldDefs().Add("Qty", TFieldType::ftInteger);
  rows.Open();
  rows.Append();
  rows.Fields(0).SetAsString("Ann");
  rows.Fields(1).SetAsInteger(3);
  rows.Post();
  rows.Append();
  rows.Fields(0).SetAsString("Bö");  // Qty stays null
  rows.Post();
  rows.First();
  std::unique_ptr<TStringStream> json = TDB::GetBodyContent(&rows, {});
  std::unique_ptr<TStringStream> pairs =
      TDB::GetBodyContent({TDB::Fv("id", Variant(7)), TDB::Fv("note", Variant())}, "rows", json.get(), false);
  pairs->SetPosition(5);  // the whole stream travels, whatever its position

  const struct {
    const char* name;
    Call call;
    bool ok;
  } cases[] = {
      {"GET with query parameters",
       {"/echo/q", {TDB::RestParam("q", "a b&c", K::pkGETorPOST), TDB::RestParam("n", "1", K::pkGETorPOST),
                    TDB::RestParam("X-Trace", "t1", K::pkHTTPHEADER)}},
       true},
      {"POST JSON from GetBodyContent", {"/echo/post", {}, M::rmPOST, pairs.get(), CT::ctAPPLICATION_JSON}, true},
      {"POST form without a body", {"/echo/form", {TDB::RestParam("a", "1", K::pkGETorPOST)}, M::rmPOST}, true},
      {"basic authentication", {"/auth"}, true},
      {"wrong password", {"/auth", {}, M::rmGET, nullptr, CT::ctNone, "user", "nope"}, false},
      {"binary answer", {"/binary"}, true},
      {"HTTP error status keeps the content", {"/notfound"}, false},
      {"server error", {"/fail"}, false},
      {"latin-1 text", {"/latin1"}, true},
      {"no parameters, PUT", {"/echo/put", {}, M::rmPUT}, true},
  };
  for (const auto& c : cases) {
    const std::string remote = StreamForm(Remote(c.call));
    EXPECT_EQ(ok_, c.ok) << c.name;
    const std::string local = StreamForm(Local(c.call));
    EXPECT_EQ(ok_, c.ok) << c.name;
    EXPECT_EQ(remote, local) << c.name;
  }
  EXPECT_EQ(pairs->Position(), 5);

  TRESTResult& q = Remote(cases[0].call);
  const Json echo = Json::parse(q.Content);
  EXPECT_EQ(echo["target"], "/echo/q?q=a%20b%26c&n=1");
  EXPECT_EQ(echo["headers"]["X-Trace"], "t1");
  TRESTResult& posted = Remote(cases[1].call);
  const Json body = Json::parse(Json::parse(posted.Content)["body"].get<std::string>());
  EXPECT_EQ(body["rows"][1]["Name"], "Bö");
  EXPECT_TRUE(body["note"].is_null());
  TRESTResult& missing = Remote(Call{"/notfound"});
  EXPECT_FALSE(ok_);
  EXPECT_EQ(missing.ErrMsg, "404 Not Found");
  EXPECT_EQ(missing.Content, R"({"error":"no such thing"})");
  TRESTResult& bin = Remote(Call{"/binary"});
  ASSERT_EQ(bin.RawBytes.size(), 256u);
  EXPECT_EQ(bin.RawBytes[0], 0);
  EXPECT_EQ(bin.RawBytes[255], 255);
}

TEST_F(RemoteREST, TheServerReachesOnlyAllowedHosts) {
  test::HttpService other;  // a second host: same address, another port, not allowed
  const std::string other_base = other.BaseUrl();
  const std::string other_where = "127.0.0.1:" + std::to_string(other.Port());

  TRESTResult& refused = Remote(Call{"/json"}, other_base);
  EXPECT_FALSE(ok_);
  EXPECT_NE(refused.ErrMsg.find("REST calls to " + other_where + " are not allowed on this server"),
            std::string::npos)
      << refused.ErrMsg;
  EXPECT_TRUE(refused.Content.empty());

  // A redirect from an allowed host to one that is not: refused before it connects.
  TRESTResult& redirected =
      Remote(Call{"/redirect", {TDB::RestParam("to", other_base + "/json", K::pkGETorPOST)}});
  EXPECT_FALSE(ok_);
  EXPECT_NE(redirected.ErrMsg.find("REST calls to " + other_where), std::string::npos) << redirected.ErrMsg;
  // A redirect within the allowed host is followed.
  TRESTResult& inside =
      Remote(Call{"/redirect", {TDB::RestParam("to", service_.BaseUrl() + "/json", K::pkGETorPOST)}});
  EXPECT_TRUE(ok_) << inside.ErrMsg;
  EXPECT_EQ(inside.Content, R"({"id":7,"name":"Ann"})");
  // Other schemes never.
  TRESTResult& ftp = Remote(Call{"/to-ftp"});
  EXPECT_FALSE(ok_);
  EXPECT_NE(ftp.ErrMsg.find("http or https only"), std::string::npos) << ftp.ErrMsg;

  // A server started without --rest-allow makes no REST calls at all.
  test::ServerProcess closed(data_.Path());
  client_ = remote::CreateClient("127.0.0.1", closed.Port());
  TRESTResult& disabled = Remote(Call{"/json"});
  EXPECT_FALSE(ok_);
  EXPECT_EQ(disabled.ErrMsg, kRESTNotEnabledText);
  client_.reset();
}

TEST_F(RemoteREST, ExceptionsOnTheServerComeBackAsErrorRecords) {
  TRESTResult& bad = Remote(Call{"/x"}, "http://127.0.0.1:" + std::to_string(service_.Port()) + "\r\nX: y");
  EXPECT_FALSE(ok_);
  EXPECT_FALSE(bad.ErrMsg.empty());
  // A bad header name raises in the local form; remotely it is the record's error message.
  TRESTResult& header = Remote(Call{"/echo", {TDB::RestParam("X-Bad\r\nInjected", "v", K::pkHTTPHEADER)}});
  EXPECT_FALSE(ok_);
  EXPECT_FALSE(header.ErrMsg.empty());
  // The server keeps serving.
  Remote(Call{"/json"});
  EXPECT_TRUE(ok_);
}

TEST_F(RemoteREST, NoClientTimeOutAndLostAnswerAreClear) {
  int index = 12345;
  EXPECT_FALSE(TDB::GetRESTResult(index, nullptr, service_.BaseUrl(), "/json", {}, nullptr, CT::ctNone,
                                  M::rmGET, "", ""));
  EXPECT_EQ(index, 12345);
  EXPECT_EQ(TDB::RESTResults().Length(), 0);

  TMemTable not_a_client;
  EXPECT_FALSE(TDB::GetRESTResult(index, &not_a_client, service_.BaseUrl(), "/json", {}, nullptr,
                                  CT::ctNone, M::rmGET, "", ""));
  EXPECT_NE(TDB::RESTResults()[index]->ErrMsg.find("no client"), std::string::npos);

  // Unanswered (the server is stopped): the command's time-out (on the injected clock) ends
  // the wait with false.
  TWebDBCommand::SetClock(&FakeNow);
  ASSERT_EQ(::kill(server_->Pid(), SIGSTOP), 0);
  std::atomic<bool> stop{false};
  std::thread clock([&stop] {
    while (!stop.load()) {
      g_now.store(g_now.load() + 5.0 / 86400);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  TRESTResult& late = Remote(Call{"/json"});
  stop.store(true);
  clock.join();
  EXPECT_FALSE(ok_);
  EXPECT_NE(late.ErrMsg.find("got no answer within"), std::string::npos) << late.ErrMsg;
  EXPECT_TRUE(late.Content.empty());
  EXPECT_TRUE(client_->IsEmpty());
  TWebDBCommand::SetClock(nullptr);
  ASSERT_EQ(::kill(server_->Pid(), SIGCONT), 0);
  // The late answer finds nobody and is dropped; the next call gets its own.
  TRESTResult& next = Remote(Call{"/array"});
  EXPECT_TRUE(ok_) << next.ErrMsg;
  EXPECT_EQ(next.Content.front(), '[');
}

// While the server's worker waits for a slow service, the same server answers another call:
// the fast call, run inside the slow call's wait, completes first.
TEST_F(RemoteREST, ASlowCallHoldsUpNoOtherCall) {
  bool slow_done = false;
  bool fast_ok = false;
  bool slow_done_when_fast_ended = true;
  Application::Instance().Post([&] {
    int index = -1;
    fast_ok = TDB::GetRESTResult(index, client_.get(), service_.BaseUrl(), "/json", {}, nullptr,
                                 CT::ctNone, M::rmGET, "", "");
    slow_done_when_fast_ended = slow_done;
  });
  TRESTResult& slow = Remote(Call{"/slow"});
  slow_done = true;
  EXPECT_TRUE(ok_) << slow.ErrMsg;
  EXPECT_EQ(slow.Content, "late");
  EXPECT_TRUE(fast_ok);
  EXPECT_FALSE(slow_done_when_fast_ended);
}

// webdb rest --via prints what the local form prints, for every option; a bad address fails
// clearly.
TEST_F(RemoteREST, ProgramViaServerPrintsWhatTheLocalCallPrints) {
  test::TempDir dir;
  const std::string via = "webdb://127.0.0.1:" + std::to_string(server_->Port());
  const std::string url = service_.BaseUrl();
  const std::vector<std::vector<std::string>> cases = {
      {"rest", "GET", url + "/echo/x", "-q", "a=1 2", "-H", "X-Id: 7", "-u", "ann:pw"},
      {"rest", "POST", url + "/echo/p", "-d", R"({"k":[1,2]})"},
      {"rest", "PUT", url + "/echo/t", "-d", "plain", "--content-type", "text/plain"},
      {"rest", "POST", url + "/echo/f", "-q", "x=1"},
      {"rest", "GET", url + "/array", "--table"},
      {"rest", "GET", url + "/notfound"},
      {"rest", "GET", url + "/binary"},
  };
  for (const auto& args : cases) {
    const testing::ProgramOutcome local = testing::RunWebdb(dir.Path(), args);
    std::vector<std::string> remote_args = args;
    remote_args.push_back("--via");
    remote_args.push_back(via);
    const testing::ProgramOutcome remote = testing::RunWebdb(dir.Path(), remote_args);
    EXPECT_EQ(remote.exit_code, local.exit_code) << args[2];
    EXPECT_EQ(remote.out, local.out) << args[2];
    EXPECT_EQ(remote.err, local.err) << args[2];
  }
  for (const char* bad : {"http://127.0.0.1:1", "webdb://", "webdb://h:0", "webdb://h:x", "webdb://[::1"}) {
    const testing::ProgramOutcome o = testing::RunWebdb(dir.Path(), {"rest", "GET", url + "/json", "--via", bad});
    EXPECT_EQ(o.exit_code, 1) << bad;
    EXPECT_NE(o.err.find("--via"), std::string::npos) << bad << ": " << o.err;
  }
}

}  // namespace
}  // namespace webdb
