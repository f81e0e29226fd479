#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "foundation/errs/errs.h"
#include "common/http_test_server.h"
#include "common/quick_clients.h"
#include "foundation/requests/requests.h"

namespace quorvex::requests {
namespace {

using namespace std::chrono_literals;
using testing::RecordedRequest;
using testing::ScriptedAnswer;
using testing::TestServer;

std::unique_ptr<TestServer> Always(int status, std::string body = "") {
  return TestServer::Start([status, body](const RecordedRequest&) {
    ScriptedAnswer a;
    a.status = status;
    a.body = body;
    return a;
  });
}

// The requester over clients whose waits are recorded instead of slept.
struct QuickRequester {
  explicit QuickRequester(std::vector<std::chrono::milliseconds>* waits = nullptr) : clients(waits) {}
  testing::QuickClients clients;
  HTTPRequester requester{{.clients = clients, .timeout = 5s}};
  HTTPRequester* operator->() { return &requester; }
};

TEST(SendAPIRequest, SendsMethodPathSortedQueryHeadersAndBody) {
  auto srv = Always(201, R"({"id":"j-1"})");
  QuickRequester requester;
  auto res =
      requester->SendAPIRequest(support::Context::Background(), "POST", srv->URL() + "/reception/api/v1/jobs?b=2&a=1",
                                R"({"name":"run"})", {{"a", "3"}, {"c d", "x&y"}}, "alice", "key:with:colons");
  ASSERT_FALSE(res.Err) << res.Err.Error();
  EXPECT_EQ(res.Status, 201);
  EXPECT_EQ(res.Body, R"({"id":"j-1"})");

  auto seen = srv->Requests();
  ASSERT_EQ(seen.size(), 1u);
  const auto& r = seen[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/reception/api/v1/jobs");
  EXPECT_EQ(r.rawQuery, "a=1&a=3&b=2&c+d=x%26y");
  EXPECT_EQ(r.body, R"({"name":"run"})");
  // Exactly one Content-Type, ours, not curl's form type.
  int contentTypes = 0;
  for (const auto& [k, v] : r.headers) {
    if (k == "Content-Type") {
      ++contentTypes;
      EXPECT_EQ(v, "application/json");
    }
  }
  EXPECT_EQ(contentTypes, 1);
  EXPECT_EQ(r.Header("Authorization"), "Basic YWxpY2U6a2V5OndpdGg6Y29sb25z");
}

TEST(SendAPIRequest, GetCarriesJsonContentTypeAndNoQueryMark) {
  auto srv = Always(200, "[]");
  auto res =
      QuickRequester()->SendAPIRequest(support::Context::Background(), "GET", srv->URL() + "/x", "", {}, "u", "k");
  ASSERT_FALSE(res.Err) << res.Err.Error();
  auto seen = srv->Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/x");
  EXPECT_EQ(seen[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].body, "");
}

TEST(SendAPIRequest, MethodIsSentAsGivenWithOrWithoutBody) {
  struct Case {
    std::string method, body, contentLength;
  } cases[] = {
      {"GET", "", ""},    {"GET", R"({"k":1})", "7"},  // a body must not turn a GET into a POST
      {"POST", "", "0"},  {"POST", R"({"k":1})", "7"},   {"PUT", "", "0"}, {"PATCH", R"({"k":1})", "7"},
      {"DELETE", "", ""}, {"DELETE", R"({"k":1})", "7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " body=" + c.body);
    auto srv = Always(200, "ok");
    auto res = QuickRequester()->SendAPIRequest(support::Context::Background(), c.method, srv->URL() + "/m", c.body, {},
                                                "u", "k");
    ASSERT_FALSE(res.Err) << res.Err.Error();
    auto seen = srv->Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, c.method);
    EXPECT_EQ(seen[0].Header("Content-Length"), c.contentLength);
    // The test server reads the bodies of every method but GET.
    if (c.method != "GET") {
      EXPECT_EQ(seen[0].body, c.body);
    }
  }
}

TEST(SendAPIRequest, NotFoundReturnsBodyStatusAndErrorAfterOneAttempt) {
  auto srv = Always(404, "no such job");
  std::vector<std::chrono::milliseconds> waits;
  auto res = QuickRequester(&waits)->SendAPIRequest(support::Context::Background(), "GET", srv->URL() + "/job/1", "",
                                                    {}, "u", "k");
  EXPECT_EQ(res.Status, 404);
  EXPECT_EQ(res.Body, "no such job");
  ASSERT_TRUE(res.Err);
  EXPECT_EQ(res.Err.Error(), "non-20x status code 404");
  EXPECT_EQ(srv->Requests().size(), 1u);
  EXPECT_TRUE(waits.empty());
}

TEST(SendAPIRequest, ServerErrorsComeBackAsAFailedCall) {
  auto srv = Always(500, "boom");
  std::vector<std::chrono::milliseconds> waits;
  auto res = QuickRequester(&waits)->SendAPIRequest(support::Context::Background(), "PUT", srv->URL() + "/s", "{}", {},
                                                    "u", "k");
  EXPECT_EQ(res.Status, 0);
  EXPECT_EQ(res.Body, "");
  EXPECT_EQ(res.Err.Error(),
            "PUT " + srv->URL() + "/s giving up after 5 attempt(s): unexpected HTTP status 500 Internal Server Error");
  EXPECT_EQ(srv->Requests().size(), 5u);
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{1s, 2s, 4s, 8s}));
}

TEST(SendAPIRequest, UnparsableURLFailsBeforeSending) {
  auto res =
      QuickRequester()->SendAPIRequest(support::Context::Background(), "GET", "http://host:port/x", "", {}, "u", "k");
  EXPECT_EQ(res.Status, 0);
  EXPECT_TRUE(res.Err);
}

TEST(FetchAPIResponseWithBasicAuth, MapsFailuresToCodedErrors) {
  int closedPort;
  {
    auto gone = Always(200);
    closedPort = gone->port();
  }
  struct Case {
    int status;        // -1: a base URL that does not parse; 0: nothing listens
    std::string code;  // empty: success
    std::string message;
    std::vector<std::string> extras;
  } cases[] = {
      {200, "", "", {}},
      {401, "ERR::HTTP::RESP", "non-20x status code 401", {"Invalid user/key credentials"}},
      {403, "ERR::HTTP::RESP", "non-20x status code 403", {"Failed to fetch platform supported OS"}},
      {404, "ERR::HTTP::RESP", "non-20x status code 404", {"Failed to fetch platform supported OS"}},
      {-1, "ERR::URL::PAR", "", {}},
      {0, "ERR:HTTP:HOST", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    auto srv = Always(c.status > 0 ? c.status : 200, "os-catalogue");
    std::string base = c.status == -1  ? "http://bad host"
                       : c.status == 0 ? "http://127.0.0.1:" + std::to_string(closedPort) + "/sentinel"
                                       : srv->URL() + "/sentinel";
    auto r =
        QuickRequester()->FetchAPIResponseWithBasicAuth(support::Context::Background(), base, "/api/v1/os", "u", "k");
    if (c.code.empty()) {
      ASSERT_TRUE(r.ok()) << r.err().Error();
      EXPECT_EQ(*r, "os-catalogue");
      ASSERT_EQ(srv->Requests().size(), 1u);
      EXPECT_EQ(srv->Requests()[0].path, "/sentinel/api/v1/os");
      EXPECT_EQ(srv->Requests()[0].Header("Authorization"), "Basic dTpr");
      continue;
    }
    ASSERT_FALSE(r.ok());
    const errs::Err* e = errs::AsErr(r.err());
    ASSERT_NE(e, nullptr) << r.err().Error();
    EXPECT_EQ(e->Code, c.code);
    EXPECT_EQ(e->Extras, c.extras);
    if (c.status == -1) {
      EXPECT_TRUE(e->Message.starts_with("Unable to parse url. ")) << e->Message;
    } else if (c.status == 0) {
      EXPECT_EQ(e->Message, "Facing problem in connecting with SENTINEL_HOST :: " + base + " -  ");
    } else {
      EXPECT_EQ(e->Message, c.message);
    }
  }
}

}  // namespace
}  // namespace quorvex::requests
