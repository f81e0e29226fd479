#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "common/test_paths.h"
#include "common/recording_logger.h"
#include "foundation/global/global.h"
#include "common/http_test_server.h"
#include "common/wait_until.h"
#include "foundation/env_lookup_test_support.h"
#include "foundation/httpclient/client.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/temp_folder.h"

namespace quorvex::httpclient {
namespace {

using namespace std::chrono_literals;
using testing::MapEnv;
using testing::NoEnv;
using testing::RecordedRequest;
using testing::ScriptedAnswer;
using testing::TestServer;
using testing::WaitUntil;

// Records the waits the client asks for and returns at once.
struct RecordingSleeper {
  std::shared_ptr<std::vector<std::chrono::milliseconds>> waits =
      std::make_shared<std::vector<std::chrono::milliseconds>>();
  Sleeper fn() {
    return [w = waits](std::chrono::milliseconds d, const support::Context& ctx) -> support::error {
      w->push_back(d);
      return ctx.Err();
    };
  }
};

// A GET of `url` by `client`.
support::Result<Response> Get(const Client& client, const std::string& url) {
  Request req;
  req.url = url;
  return client.Do(req);
}

// Holds slow handlers until the test lets them go, so servers stop at once.
// A client that waited for a held answer instead of cutting it off would get
// it only after a minute, far beyond every limit these tests set.
class Gate {
 public:
  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 60s, [&] { return open_; });
  }
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

Client Quick(Client c, RecordingSleeper& s) {
  c.sleep = s.fn();
  c.env = NoEnv();
  return c;
}

std::unique_ptr<TestServer> Always(int status, std::vector<std::pair<std::string, std::string>> headers = {}) {
  return TestServer::Start([status, headers](const RecordedRequest&) {
    ScriptedAnswer a;
    a.status = status;
    a.body = "body-" + std::to_string(status);
    a.headers = headers;
    return a;
  });
}

TEST(HttpClient, ServerErrorRetriedFiveTimesOnTheLadder) {
  auto srv = Always(500);
  RecordingSleeper s;
  Client c = Quick(GetRetriableClient(5s), s);
  auto r = Get(c, srv->URL() + "/api/x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(srv->Requests().size(), 5u);
  EXPECT_EQ(*s.waits, (std::vector<std::chrono::milliseconds>{1s, 2s, 4s, 8s}));
  EXPECT_EQ(
      r.err().Error(),
      "GET " + srv->URL() + "/api/x giving up after 5 attempt(s): unexpected HTTP status 500 Internal Server Error");
}

TEST(HttpClient, StatusHandlingPerClient) {
  struct Case {
    int status;
    bool retriable;  // GetRetriableClient, else GetClient
    size_t attempts;
    bool answered;       // the status comes back as an answer
    std::string giveUp;  // end of the giving-up text when not answered
  } cases[] = {
      {404, true, 1, true, ""},
      {404, false, 1, true, ""},
      {429, true, 1, true, ""},
      {429, false, 2, false, "giving up after 2 attempt(s): status 429 Too Many Requests"},
      {501, true, 1, true, ""},
      {501, false, 1, true, ""},
      {503, false, 2, false, "giving up after 2 attempt(s): unexpected HTTP status 503 Service Unavailable"},
      {200, true, 1, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + (c.retriable ? " retriable" : " one-retry"));
    auto srv = Always(c.status);
    RecordingSleeper s;
    Client client = Quick(c.retriable ? GetRetriableClient(5s) : GetClient(5s), s);
    Request req;
    req.url = srv->URL() + "/s";
    auto r = client.Do(req);
    EXPECT_EQ(srv->Requests().size(), c.attempts);
    ASSERT_EQ(r.ok(), c.answered) << (r.ok() ? "" : r.err().Error());
    if (c.answered) {
      EXPECT_EQ(r->status, c.status);
      EXPECT_EQ(r->body, "body-" + std::to_string(c.status));
    } else {
      EXPECT_TRUE(r.err().Error().ends_with(c.giveUp)) << r.err().Error();
      // The last answer's status travels with the failure: the server
      // answered, and a caller names what it answered.
      EXPECT_EQ(UnwantedStatus(r.err()), c.status);
    }
  }
}

TEST(HttpClient, RetryAfterOn503IsHonoured) {
  std::atomic<int> calls{0};
  auto srv = TestServer::Start([&](const RecordedRequest&) {
    ScriptedAnswer a;
    if (calls++ == 0) {
      a.status = 503;
      a.headers = {{"Retry-After", "3"}};
    } else {
      a.body = "ok";
    }
    return a;
  });
  RecordingSleeper s;
  Client c = Quick(GetRetriableClient(5s), s);
  auto r = Get(c, srv->URL() + "/r");
  ASSERT_TRUE(r.ok()) << r.err().Error();
  EXPECT_EQ(r->body, "ok");
  EXPECT_EQ(*s.waits, (std::vector<std::chrono::milliseconds>{3s}));
}

TEST(HttpClient, ConnectionFailureIsRetriedThenGivesUp) {
  int port;
  {
    auto srv = Always(200);
    port = srv->port();
  }  // closed: nothing listens there now
  RecordingSleeper s;
  Client c = Quick(GetClient(2s), s);
  auto r = Get(c, "http://127.0.0.1:" + std::to_string(port) + "/x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(s.waits->size(), 1u);
  EXPECT_NE(r.err().Error().find("giving up after 2 attempt(s): "), std::string::npos) << r.err().Error();
  // The system's reason is named, so that callers can tell a peer that has gone.
  EXPECT_NE(r.err().Error().find("(connect: Connection refused)"), std::string::npos) << r.err().Error();
}

TEST(HttpClient, FailuresAnotherAttemptCannotCureEndAtOnce) {
  auto loop = TestServer::Start([](const RecordedRequest& r) {
    ScriptedAnswer a;
    a.status = 302;
    a.headers = {{"Location", r.path}};
    return a;
  });
  struct Case {
    const char* what;
    std::string url;
    Headers headers;
    std::string cause;  // part of the giving-up text
  } cases[] = {
      {"redirect limit", loop->URL() + "/again", {}, "redirect"},
      {"unsupported scheme", "ftp://127.0.0.1/file", {}, "unsupported protocol scheme \"ftp\""},
      {"invalid header name", loop->URL() + "/h", {{"Bad Name", "x"}}, "invalid header field name"},
      {"invalid header value", loop->URL() + "/h", {{"X-Ok", "a\r\nInjected: 1"}}, "invalid header field value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingSleeper s;
    Client client = Quick(GetRetriableClient(5s), s);
    Request req;
    req.url = c.url;
    req.headers = c.headers;
    auto r = client.Do(req);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(s.waits->empty());
    EXPECT_NE(r.err().Error().find("giving up after 1 attempt(s): "), std::string::npos) << r.err().Error();
    EXPECT_NE(r.err().Error().find(c.cause), std::string::npos) << r.err().Error();
  }
  // Only the redirect loop reached the server: the first request and ten redirects.
  EXPECT_EQ(loop->Requests().size(), 11u);
}

TEST(HttpClient, PerAttemptTimeoutEndsASlowAttempt) {
  std::atomic<int> calls{0};
  Gate gate;
  auto srv = TestServer::Start([&](const RecordedRequest&) {
    if (calls++ == 0) gate.Wait();
    ScriptedAnswer a;
    a.body = "fast";
    return a;
  });
  RecordingSleeper s;
  // The held attempt never answers in time; the second must answer well
  // within the same limit on a busy machine.
  Client c = Quick(GetClient(2s), s);
  Request req;
  req.url = srv->URL() + "/slow";
  auto start = std::chrono::steady_clock::now();
  auto r = c.Do(req);
  ASSERT_TRUE(r.ok()) << r.err().Error();
  EXPECT_EQ(r->body, "fast");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s) << "the held attempt was cut off, not waited out";
  EXPECT_EQ(calls.load(), 2);
  gate.Open();
}

TEST(HttpClient, CancellationStopsARunningRequestAndAWait) {
  Gate gate;
  std::atomic<bool> arrived{false};
  auto slow = TestServer::Start([&](const RecordedRequest&) {
    arrived = true;
    gate.Wait();
    return ScriptedAnswer{};
  });
  auto [ctx, cancel] = support::WithCancel(support::Context::Background());
  std::chrono::steady_clock::time_point cancelled;
  std::thread canceller([&, &c = cancel] {
    EXPECT_TRUE(WaitUntil([&] { return arrived.load(); }));
    cancelled = std::chrono::steady_clock::now();
    c();
  });
  // Neither the attempt's limit nor the wait between attempts could end the
  // call within the bound below; only the cancellation can.
  Client c = GetRetriableClient(60s);
  c.retryWaitMin = 60s;
  c.retryWaitMax = 60s;
  c.env = NoEnv();
  Request req;
  req.url = slow->URL() + "/hang";
  req.ctx = ctx;
  auto r = c.Do(req);
  auto returned = std::chrono::steady_clock::now();
  canceller.join();
  EXPECT_LT(returned - cancelled, 6s);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(support::Is(r.err(), support::Canceled)) << r.err().Error();

  // Cancelled while waiting between attempts: the real sleeper returns the
  // context's error at once.
  auto failing = Always(500);
  std::atomic<bool> waiting{false};
  c.sleep = [&](std::chrono::milliseconds d, const support::Context& sleepCtx) {
    waiting = true;
    return ContextSleep(d, sleepCtx);
  };
  auto [ctx2, cancel2] = support::WithCancel(support::Context::Background());
  std::thread canceller2([&, &c = cancel2] {
    EXPECT_TRUE(WaitUntil([&] { return waiting.load(); }));
    cancelled = std::chrono::steady_clock::now();
    c();
  });
  req.url = failing->URL() + "/fail";
  req.ctx = ctx2;
  r = c.Do(req);
  returned = std::chrono::steady_clock::now();
  canceller2.join();
  EXPECT_LT(returned - cancelled, 6s);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(support::Is(r.err(), support::Canceled));
  EXPECT_EQ(failing->Requests().size(), 1u);
  gate.Open();
}

TEST(HttpClient, BasicAuthNeverFollowsARedirectToAnotherHost) {
  auto target = Always(200);
  auto origin = TestServer::Start([&](const RecordedRequest& r) {
    ScriptedAnswer a;
    if (r.path == "/same") {
      a.status = 302;
      a.headers = {{"Location", "/final"}};
    } else if (r.path == "/away") {
      a.status = 302;
      // Another host name for the same machine: a different host to the client.
      a.headers = {{"Location", "http://localhost:" + std::to_string(target->port()) + "/elsewhere"}};
    }
    return a;
  });
  RecordingSleeper s;
  Client c = Quick(GetRetriableClient(5s), s);
  Request req;
  req.basicAuth = BasicAuth{"alice", "s3cret"};

  req.url = origin->URL() + "/same";
  ASSERT_TRUE(c.Do(req).ok());
  auto seen = origin->Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].path, "/final");
  EXPECT_EQ(seen[1].Header("Authorization"), "Basic YWxpY2U6czNjcmV0");

  req.url = origin->URL() + "/away";
  auto r = c.Do(req);
  ASSERT_TRUE(r.ok()) << r.err().Error();
  ASSERT_EQ(target->Requests().size(), 1u);
  EXPECT_EQ(target->Requests()[0].path, "/elsewhere");
  EXPECT_FALSE(target->Requests()[0].HasHeader("Authorization"));
}

// One rule for every request, an upload to a storage link as much as a call
// to the service: a 301, 302 or 303 turns a read (a GET or HEAD without a
// body) into a GET and refuses every other request, naming its target; a 307
// or 308 keeps the method and the body, and a body goes only to the request's
// own origin. A refusal sends nothing to the target and is never retried.
TEST(HttpClient, TheRedirectRuleForEveryMethodStatusAndOrigin) {
  const auto arrived = [](const RecordedRequest&) { return ScriptedAnswer{200, "arrived"}; };
  // Another port of the same machine: another origin.
  auto other = TestServer::Start(arrived);
  std::atomic<int> originPort{0};
  // "/from?<status>&<here|there>" redirects with that status to "/to" at
  // this origin or the other.
  auto origin = TestServer::Start([&](const RecordedRequest& r) {
    if (r.path != "/from") return ScriptedAnswer{200, "arrived"};
    const size_t amp = r.rawQuery.find('&');
    const bool there = r.rawQuery.substr(amp + 1) == "there";
    const int port = there ? other->port() : originPort.load();
    return ScriptedAnswer{std::stoi(r.rawQuery.substr(0, amp)),
                          "moved",
                          {{"Location", "http://127.0.0.1:" + std::to_string(port) + "/to?sig=SECRETSIG"}}};
  });
  originPort = origin->port();
  const std::string payload = R"({"k":"v"})";
  struct Call {
    std::string method;
    std::string body;
  };
  const std::vector<Call> calls = {
      {"GET", ""},      {"HEAD", ""},      {"DELETE", ""},   {"POST", ""},
      {"GET", payload}, {"POST", payload}, {"PUT", payload}, {"PATCH", payload},
  };
  for (int status : {301, 302, 303, 307, 308}) {
    for (bool elsewhere : {false, true}) {
      for (const Call& call : calls) {
        SCOPED_TRACE(support::Sprintf("%s %s a body, %d to %s", call.method, call.body.empty() ? "without" : "with",
                                      status, elsewhere ? "another origin" : "the same origin"));
        const bool keeps = status == 307 || status == 308;
        const bool hasBody = !call.body.empty();
        const bool reads = (call.method == "GET" || call.method == "HEAD") && !hasBody;
        const bool refused = keeps ? hasBody && elsewhere : !reads;
        const std::string target = (elsewhere ? other->URL() : origin->URL()) + "/to?sig=REDACTED";

        RecordingSleeper s;
        Client c = Quick(GetRetriableClient(5s), s);
        Request req;
        req.method = call.method;
        req.url = origin->URL() + "/from?" + std::to_string(status) + (elsewhere ? "&there" : "&here");
        req.headers = {{"Content-Type", "application/json"}};
        req.body = call.body;
        const size_t atOrigin = origin->Requests().size();
        const size_t atOther = other->Requests().size();
        auto r = c.Do(req);
        const auto landed = elsewhere ? other->Requests() : origin->Requests();
        const size_t before = elsewhere ? atOther : atOrigin + 1;
        if (refused) {
          ASSERT_FALSE(r.ok());
          EXPECT_TRUE(IsRefusedRedirect(r.err())) << r.err().Error();
          const std::string why =
              keeps ? support::Sprintf(
                          "the answer (status %d) redirects to another origin, %s; the request's body "
                          "is not sent there",
                          status, other->URL())
                    : support::Sprintf(
                          "the answer (status %d) redirects to %s, where the request would go as a GET "
                          "without its body; it is not followed",
                          status, target);
          EXPECT_NE(r.err().Error().find(why), std::string::npos) << r.err().Error();
          EXPECT_TRUE(s.waits->empty()) << "never asked again";
          EXPECT_EQ(origin->Requests().size(), atOrigin + 1) << "the request went once";
          EXPECT_EQ(other->Requests().size(), atOther) << "nothing is sent to the target";
          continue;
        }
        ASSERT_TRUE(r.ok()) << r.err().Error();
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(r->body, call.method == "HEAD" ? "" : "arrived");
        ASSERT_EQ(landed.size(), before + 1);
        const RecordedRequest& hop = landed[before];
        EXPECT_EQ(hop.path, "/to");
        EXPECT_EQ(hop.method, keeps || call.method == "HEAD" ? call.method : "GET");
        // The test server keeps no GET's body: its length tells.
        const std::string wantBody = keeps ? call.body : "";
        if (hop.method != "GET") {
          EXPECT_EQ(hop.body, wantBody);
        }
        if (wantBody.empty()) {
          EXPECT_TRUE(hop.Header("Content-Length").empty() || hop.Header("Content-Length") == "0")
              << hop.Header("Content-Length");
        } else {
          EXPECT_EQ(hop.Header("Content-Length"), std::to_string(wantBody.size()));
        }
      }
    }
  }
}

TEST(HttpClient, RedirectLoopStopsAfterTenRedirectsInOneAttempt) {
  for (int status : {302, 307}) {
    SCOPED_TRACE(status);
    auto loop = TestServer::Start([status](const RecordedRequest& r) {
      ScriptedAnswer a;
      a.status = status;
      a.headers = {{"Location", r.path}};
      return a;
    });
    RecordingSleeper s;
    Client c = Quick(GetRetriableClient(5s), s);
    // A 307 loop keeps the body; a 302 one is followed by a read only.
    const std::string method = status == 307 ? "POST" : "GET";
    Request req;
    req.method = method;
    if (status == 307) req.body = "data";
    req.url = loop->URL() + "/again?sig=SECRETSIG";
    auto r = c.Do(req);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(s.waits->empty());
    EXPECT_EQ(r.err().Error(), method + " " + loop->URL() + "/again?sig=REDACTED giving up after 1 attempt(s): " +
                                   method + " \"" + loop->URL() + "/again\": stopped after 10 redirects");
    auto seen = loop->Requests();
    ASSERT_EQ(seen.size(), 11u);  // the request and ten redirects
    EXPECT_EQ(seen.back().method, method);
  }
}

TEST(HttpClient, PerAttemptTimeoutCoversTheWholeRedirectChain) {
  // Each step alone fits in the time-out, with a second to spare for a busy
  // machine; the chain cannot (its steps' sleeps alone exceed it). The time
  // each step takes is what the test is about.
  auto srv = TestServer::Start([](const RecordedRequest& r) {
    std::this_thread::sleep_for(2s);
    ScriptedAnswer a;
    if (r.path == "/a") {
      a.status = 302;
      a.headers = {{"Location", "/b"}};
    }
    return a;
  });
  RecordingSleeper s;
  Client c = Quick(GetClient(3s), s);
  c.retryMax = 0;
  auto r = Get(c, srv->URL() + "/a");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.err().Error().find("giving up after 1 attempt(s): GET \"" + srv->URL() + "/b\""), std::string::npos)
      << r.err().Error();
}

TEST(HttpClient, RedirectAnswersNeverReachTheBodySink) {
  auto srv = TestServer::Start([](const RecordedRequest& r) {
    ScriptedAnswer a;
    if (r.path == "/file") {
      a.status = 302;
      a.headers = {{"Location", "/real"}};
      a.body = "redirect page";
    } else if (r.path == "/real") {
      a.body = "payload";
    } else {
      a.status = 302;  // a redirect without a Location is an answer
      a.body = "no location";
    }
    return a;
  });
  RecordingSleeper s;
  Client c = Quick(GetRetriableClient(5s), s);
  std::string sunk;
  Request req;
  req.bodySink = [&](std::string_view chunk) {
    sunk.append(chunk);
    return true;
  };
  req.url = srv->URL() + "/file";
  auto r = c.Do(req);
  ASSERT_TRUE(r.ok()) << r.err().Error();
  EXPECT_EQ(sunk, "payload");

  sunk.clear();
  req.url = srv->URL() + "/nowhere";
  r = c.Do(req);
  ASSERT_TRUE(r.ok()) << r.err().Error();
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(sunk, "no location");
}

TEST(HttpClient, CredentialsStayBehindOnEveryKindOfRedirectToAnotherHost) {
  std::atomic<int> originPort{0};
  auto target = TestServer::Start([&](const RecordedRequest&) {
    // Back to the first origin: what was dropped stays dropped.
    ScriptedAnswer a;
    a.status = 307;
    a.headers = {{"Location", "http://127.0.0.1:" + std::to_string(originPort.load()) + "/home"}};
    return a;
  });
  auto origin = TestServer::Start([&](const RecordedRequest& r) {
    ScriptedAnswer a;
    if (r.path == "/away") {
      a.status = std::stoi(r.rawQuery);
      // Another host name for the same machine: a different host to the client.
      a.headers = {{"Location", "http://localhost:" + std::to_string(target->port()) + "/back"}};
    }
    return a;
  });
  originPort = origin->port();
  for (int status : {301, 303, 307, 308}) {
    SCOPED_TRACE(status);
    RecordingSleeper s;
    Client c = Quick(GetRetriableClient(5s), s);
    // A read: it follows a redirect of every kind to another host.
    Request req;
    req.basicAuth = BasicAuth{"alice", "s3cret"};
    req.headers = {{"Cookie", "session=1"}, {"X-Keep", "yes"}};
    req.url = origin->URL() + "/away?" + std::to_string(status);
    size_t beforeTarget = target->Requests().size();
    size_t beforeOrigin = origin->Requests().size();
    auto r = c.Do(req);
    ASSERT_TRUE(r.ok()) << r.err().Error();
    EXPECT_EQ(r->status, 200);

    auto atOrigin = origin->Requests();
    ASSERT_EQ(atOrigin.size(), beforeOrigin + 2);
    EXPECT_EQ(atOrigin[beforeOrigin].Header("Authorization"), "Basic YWxpY2U6czNjcmV0");
    EXPECT_EQ(atOrigin[beforeOrigin].Header("Cookie"), "session=1");
    auto atTarget = target->Requests();
    ASSERT_EQ(atTarget.size(), beforeTarget + 1);
    for (const auto& hop : {atTarget[beforeTarget], atOrigin[beforeOrigin + 1]}) {
      SCOPED_TRACE(hop.path);
      EXPECT_FALSE(hop.HasHeader("Authorization"));
      EXPECT_FALSE(hop.HasHeader("Cookie"));
      EXPECT_EQ(hop.Header("X-Keep"), "yes");
    }
    EXPECT_EQ(atOrigin[beforeOrigin + 1].path, "/home");
  }
}

TEST(HttpClient, ABodyFollowsA307Or308OnlyToItsOwnOrigin) {
  auto other = TestServer::Start([](const RecordedRequest&) { return ScriptedAnswer{200, "took it"}; });
  std::atomic<int> originPort{0};
  auto origin = TestServer::Start([&](const RecordedRequest& r) {
    ScriptedAnswer a;
    if (r.path == "/away") {
      a.status = std::stoi(r.rawQuery);
      // Another host name for the same machine, and another port: two other origins.
      a.headers = {{"Location", "http://localhost:" + std::to_string(other->port()) + "/x"}};
    } else if (r.path == "/port") {
      a.status = std::stoi(r.rawQuery);
      a.headers = {{"Location", other->URL() + "/x"}};
    } else if (r.path == "/home") {
      a.status = std::stoi(r.rawQuery);
      a.headers = {{"Location", "http://127.0.0.1:" + std::to_string(originPort.load()) + "/landed"}};
    } else {
      a.body = "landed";
    }
    return a;
  });
  originPort = origin->port();
  struct Case {
    std::string path;
    int status;
    std::string origin;  // named in the failure; empty: followed
  };
  const std::string port = std::to_string(other->port());
  const std::vector<Case> cases = {
      {"/away", 307, "http://localhost:" + port},
      {"/away", 308, "http://localhost:" + port},
      {"/port", 307, "http://127.0.0.1:" + port},
      {"/port", 308, "http://127.0.0.1:" + port},
      {"/home", 307, ""},
      {"/home", 308, ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.path + " " + std::to_string(tc.status));
    RecordingSleeper s;
    Client c = Quick(GetRetriableClient(5s), s);
    Request req;
    req.method = "PUT";
    req.body = "secret-body";
    req.url = origin->URL() + tc.path + "?" + std::to_string(tc.status);
    const size_t before = other->Requests().size();
    auto r = c.Do(req);
    if (tc.origin.empty()) {
      ASSERT_TRUE(r.ok()) << r.err().Error();
      EXPECT_EQ(r->body, "landed");
      EXPECT_EQ(origin->Requests().back().body, "secret-body");
      continue;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.err().Error().find("redirects to another origin, " + tc.origin + "; the request's body is not sent"),
              std::string::npos)
        << r.err().Error();
    EXPECT_TRUE(s.waits->empty()) << "not retried";
    EXPECT_EQ(other->Requests().size(), before) << "nothing reached the other origin";
  }
}

TEST(HttpClient, GivingUpTextHidesSecretsOfTheURL) {
  auto srv = Always(502);
  RecordingSleeper s;
  Client c = Quick(GetClient(5s), s);
  Request req;
  req.method = "PUT";
  req.url = "http://bob:hunter2@127.0.0.1:" + std::to_string(srv->port()) + "/blob?sv=1&sig=SECRETSIG";
  auto r = c.Do(req);
  ASSERT_FALSE(r.ok());
  std::string text = r.err().Error();
  EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
  EXPECT_EQ(text.find("SECRETSIG"), std::string::npos) << text;
  EXPECT_TRUE(text.starts_with("PUT http://bob:xxxxx@127.0.0.1:" + std::to_string(srv->port()) +
                               "/blob?sv=1&sig=REDACTED giving up after 2 attempt(s)"))
      << text;
}

TEST(HttpClient, BodySinkGetsOnlyTheReturnedAnswer) {
  std::atomic<int> calls{0};
  auto srv = TestServer::Start([&](const RecordedRequest&) {
    ScriptedAnswer a;
    a.status = calls++ == 0 ? 500 : 200;
    a.body = a.status == 500 ? "error page" : "payload";
    return a;
  });
  RecordingSleeper s;
  Client c = Quick(GetRetriableClient(5s), s);
  std::string sunk;
  Request req;
  req.url = srv->URL() + "/file";
  req.bodySink = [&](std::string_view chunk) {
    sunk.append(chunk);
    return true;
  };
  auto r = c.Do(req);
  ASSERT_TRUE(r.ok()) << r.err().Error();
  EXPECT_EQ(sunk, "payload");
  EXPECT_EQ(r->body, "");
}

TEST(HttpClient, RecordingProxyUsedForRemoteHostsOnly) {
  auto proxy = TestServer::Start([](const RecordedRequest&) {
    ScriptedAnswer a;
    a.body = "via-proxy";
    return a;
  });
  auto direct = TestServer::Start([](const RecordedRequest&) {
    ScriptedAnswer a;
    a.body = "direct";
    return a;
  });
  for (bool insecure : {false, true}) {
    SCOPED_TRACE(insecure ? "insecure" : "verifying");
    RecordingSleeper s;
    Client c = Quick(GetClient(5s), s);
    c.insecure = insecure;  // insecure mode keeps the proxy
    c.env = MapEnv({{"http_proxy", proxy->URL()}, {"NO_PROXY", "internal.example"}});

    Request req;
    req.url = "http://api.remote.example/v1/ping?x=1";
    auto r = c.Do(req);
    ASSERT_TRUE(r.ok()) << r.err().Error();
    EXPECT_EQ(r->body, "via-proxy");

    req.url = direct->URL() + "/local";
    r = c.Do(req);
    ASSERT_TRUE(r.ok()) << r.err().Error();
    EXPECT_EQ(r->body, "direct");
  }
  auto seen = proxy->Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "http://api.remote.example/v1/ping?x=1");
  EXPECT_EQ(direct->Requests().size(), 2u);

  // The process environment is what the real clients read, and a client in
  // allowed insecure mode still goes through the proxy.
  struct Restore {
    ~Restore() {
      platform::UnsetEnv("HTTP_PROXY");
      platform::UnsetEnv("QVX_ACCEPT_INSECURE");
      global::OnPremHostSet = false;
    }
  } restore;
  platform::SetEnv("HTTP_PROXY", proxy->URL());
  for (bool insecure : {false, true}) {
    SCOPED_TRACE(insecure ? "insecure from the environment" : "from the environment");
    if (insecure) {
      platform::SetEnv("QVX_ACCEPT_INSECURE", "TRUE");
      global::OnPremHostSet = true;
    }
    for (Client fromEnv : {GetClient(5s), GetRetriableClient(5s)}) {
      EXPECT_EQ(fromEnv.insecure, insecure);
      Request req;
      req.url = "http://other.remote.example/y";
      auto r = fromEnv.Do(req);
      ASSERT_TRUE(r.ok()) << r.err().Error();
      EXPECT_EQ(r->body, "via-proxy");
    }
  }
  EXPECT_EQ(proxy->Requests().size(), 6u);
}

// A failure the proxy reports itself is named as the proxy's, with its
// status; its answer never reaches the caller as the service's, nor its body
// the caller's sink. A proxy that asks for credentials is asked once, by
// every client of the factory; a gateway's failure is retried as any is.
TEST(HttpClient, AFailureAtAPlainProxyIsTheProxysAndItsAnswerNeverTheServices) {
  int closedPort;
  {
    auto gone = Always(200);
    closedPort = gone->port();
  }
  struct Case {
    const char* what;
    int status;  // the proxy's answer; 0: no proxy listening
    std::vector<std::pair<std::string, std::string>> headers;
    const char* credentials;  // before the proxy's host
    bool proxys;              // a ProxyFailure
    size_t waits;
    std::string says;
  } cases[] = {
      {"credentials asked for",
       407,
       {{"Proxy-Authenticate", "Basic realm=\"corp\""}},
       "",
       true,
       0,
       "status 407 Proxy Authentication Required from the proxy http://127.0.0.1:PORT (from http_proxy): it asks for "
       "credentials. Give the proxy's credentials in http_proxy as http://user:password@host:port"},
      {"credentials refused",
       407,
       {},
       "u:pw%40123@",
       true,
       0,
       "from the proxy http://127.0.0.1:PORT (from http_proxy): it refused the credentials given. Check the proxy's "
       "credentials in http_proxy"},
      {"a gateway failure the proxy marks as its own",
       502,
       {{"Proxy-Status", "corp; error=dns_timeout"}},
       "",
       true,
       1,
       "status 502 Bad Gateway from the proxy http://127.0.0.1:PORT (from http_proxy)"},
      {"a gateway failure of the service behind it", 502, {}, "", false, 1, "unexpected HTTP status 502 Bad Gateway"},
      {"no proxy listening",
       0,
       {},
       "",
       true,
       1,
       "no connection to the proxy http://127.0.0.1:PORT (from http_proxy): "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto proxy = c.status ? Always(c.status, c.headers) : nullptr;
    const std::string port = std::to_string(proxy ? proxy->port() : closedPort);
    RecordingSleeper s;
    Client client = Quick(GetClient(5s), s);
    client.env = MapEnv({{"http_proxy", std::string("http://") + c.credentials + "127.0.0.1:" + port}});
    std::string sunk;
    Request req;
    req.url = "http://api.remote.example/file";
    req.bodySink = [&](std::string_view chunk) {
      sunk.append(chunk);
      return true;
    };
    auto r = client.Do(req);
    ASSERT_FALSE(r.ok());
    const std::string text = r.err().Error();
    std::string says = c.says;
    if (const size_t at = says.find("PORT"); at != std::string::npos) says.replace(at, 4, port);
    EXPECT_NE(text.find(says), std::string::npos) << text;
    EXPECT_EQ(text.find("pw"), std::string::npos) << text;
    EXPECT_EQ(AsProxyFailure(r.err()) != nullptr, c.proxys) << text;
    EXPECT_EQ(s.waits->size(), c.waits);
    EXPECT_EQ(sunk, "");
    if (proxy) {
      EXPECT_EQ(proxy->Requests().size(), c.waits + 1);
    }
  }
}

TEST(HttpClient, AProxyThatAskedForCredentialsIsNotAskedAgainByTheClientsOfAFactory) {
  auto proxy = Always(407);
  struct Restore {
    ~Restore() { platform::UnsetEnv("HTTP_PROXY"); }
  } restore;
  platform::SetEnv("HTTP_PROXY", proxy->URL());
  const StandardClients clients;
  EXPECT_FALSE(Get(clients.OneRetryClient(5s), "http://api.remote.example/a").ok());
  for (const Client& later : {clients.OneRetryClient(5s), clients.RetriableClient(5s), clients.StreamClient()}) {
    auto r = Get(later, "http://other.remote.example/b");
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.err().Error().find("asked for credentials (status 407) before: it is not asked again"),
              std::string::npos)
        << r.err().Error();
    EXPECT_TRUE(IsPermanentFailure(r.err()));
  }
  EXPECT_EQ(proxy->Requests().size(), 1u);
  // Another command's clients ask it afresh.
  EXPECT_FALSE(Get(StandardClients().OneRetryClient(5s), "http://api.remote.example/a").ok());
  EXPECT_EQ(proxy->Requests().size(), 2u);
}

// A self-signed certificate made for the test with the openssl tool.
struct SelfSigned {
  std::string dir, cert, key;
  std::optional<platform::TempFolder> folder;
  bool Make() {
    if (platform::FindExecutable("openssl").empty()) return false;
    auto tmp = platform::TempFolder::Make("qvx-tls");
    if (!tmp.ok()) return false;
    folder.emplace(std::move(*tmp));
    dir = folder->path();
    cert = dir + "/cert.pem";
    key = dir + "/key.pem";
    platform::ProcessSpec spec;
    spec.argv = {"openssl",
                 "req",
                 "-x509",
                 "-newkey",
                 "ec",
                 "-pkeyopt",
                 "ec_paramgen_curve:prime256v1",
                 "-nodes",
                 "-keyout",
                 key,
                 "-out",
                 cert,
                 "-days",
                 "1",
                 "-subj",
                 "/CN=127.0.0.1",
                 "-addext",
                 "subjectAltName=IP:127.0.0.1"};
    auto r = platform::RunProcess(spec, support::Context::Background());
    return r.ok() && r->exitCode == 0;
  }
};

TEST(HttpClient, SelfSignedCertificateFailsOnceUnlessInsecureIsAllowed) {
  SelfSigned tls;
  if (!tls.Make()) GTEST_SKIP() << "openssl is not available";
  auto srv = TestServer::StartTLS(tls.cert, tls.key, [](const RecordedRequest&) {
    ScriptedAnswer a;
    a.body = "secure hello";
    return a;
  });
  ASSERT_NE(srv, nullptr);

  struct Case {
    const char* env;
    bool onPrem;
    bool accepted;
  } cases[] = {
      {nullptr, false, false}, {"TRUE", false, false},  // the switch alone is not enough without an on-premises host
      {"TRUE", true, true},    {"true", true, true},   {"yes", true, false},
  };
  // Put the switches back however the test ends.
  struct Restore {
    ~Restore() {
      platform::UnsetEnv("QVX_ACCEPT_INSECURE");
      global::OnPremHostSet = false;
    }
  } restore;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.env ? c.env : "(unset)") + (c.onPrem ? " on-prem" : ""));
    if (c.env) {
      platform::SetEnv("QVX_ACCEPT_INSECURE", c.env);
    } else {
      platform::UnsetEnv("QVX_ACCEPT_INSECURE");
    }
    global::OnPremHostSet = c.onPrem;
    RecordingSleeper s;
    Client client = GetRetriableClient(5s);
    client.sleep = s.fn();
    client.env = NoEnv();
    Request req;
    req.url = srv->URL() + "/tls";
    auto r = client.Do(req);
    ASSERT_EQ(r.ok(), c.accepted) << (r.ok() ? "" : r.err().Error());
    if (c.accepted) {
      EXPECT_EQ(r->body, "secure hello");
      // The insecure transport has no connection time-out of its own.
      EXPECT_EQ(client.connectTimeout, 0ms);
    } else {
      EXPECT_EQ(client.connectTimeout, 30s);
      EXPECT_TRUE(s.waits->empty());
      EXPECT_NE(r.err().Error().find("giving up after 1 attempt(s)"), std::string::npos) << r.err().Error();
    }
  }
}

}  // namespace
}  // namespace quorvex::httpclient

#include "common/fake_service.h"
#include "foundation/lumber/lumber.h"

namespace quorvex::httpclient {
namespace {

// How many requests the fake has recorded at `path`, once it has recorded
// `count`: the fake records a request when it has read it, which on a busy
// machine can come after the client has given up on it.
size_t RecordedOnceThere(testing::FakeService& fake, const std::string& method, const std::string& path, size_t count) {
  WaitUntil([&] { return fake.Requests(method, path).size() >= count; });
  return fake.Requests(method, path).size();
}

// An answer cut short is an answer that did not arrive: asked for again as a
// missing one is, named by what came (its status, how much of it), and never
// sent again when the request creates something. A sink that can start over
// gets the whole body of the attempt that arrived, nothing of the one cut
// short; one that cannot is not asked again. A connection that stood and
// brought nothing within the time-out says so; only a host that could not be
// reached has no answer to tell of.
TEST(HttpClient, AnAnswerCutShortIsAskedForAgainAndNamedByWhatCame) {
  auto fake = testing::FakeService::Start(quorvex::testing::SourceDir() + "/tests/fakeservice/server.py");
  ASSERT_NE(fake, nullptr);
  const std::string whole(1000, 'w');
  const std::string cut = R"({"body": ")" + whole + R"(", "cut_after": 10)";
  const std::string rules = R"([
      {"method": "*", "path": "/closed", "responses": [)" +
                            cut + R"(}]},
      {"method": "*", "path": "/reset", "responses": [)" +
                            cut + R"(, "reset": true}]},
      {"method": "*", "path": "/once", "responses": [)" +
                            cut + R"(, "times": 1}, {"body": ")" + whole + R"("}]},
      {"method": "*", "path": "/silent", "responses": [{"hold": "never"}]},
      {"method": "*", "path": "/drip", "responses": [{"chunks": ["0123456789", "x"], "chunk_delay": 600}]}])";
  int closedPort;
  {
    auto srv = Always(200);
    closedPort = srv->port();
  }
  struct Case {
    const char* what;
    const char* method;
    std::string path;  // empty: a port where nothing listens
    bool idempotent;
    int sink;  // 0: the body kept in memory, 1: a sink, 2: a sink that can start over
    std::chrono::milliseconds timeout;
    size_t requests;
    const char* failure;  // what the error says came, or nullptr: the call succeeds
    int status;           // CutOffStatus
  } cases[] = {
      {"closed after 10 of 1000 bytes", "GET", "/closed", true, 0, 5s, 5,
       "the answer (status 200) was cut off after 10 of 1000 bytes: transfer closed", 200},
      {"reset after 10 of 1000 bytes", "GET", "/reset", true, 0, 5s, 5,
       "the answer (status 200) was cut off after 10 of 1000 bytes: ", 200},
      {"cut short into a sink that cannot start over", "GET", "/closed", true, 1, 5s, 1,
       "the answer (status 200) was cut off after 10 of 1000 bytes", 200},
      {"cut short once into a sink that starts over", "GET", "/once", true, 2, 5s, 2, nullptr, 0},
      {"cut short once, kept in memory", "GET", "/once", true, 0, 5s, 2, nullptr, 0},
      {"cut short, creating something", "POST", "/closed", false, 0, 5s, 1,
       "the answer (status 200) was cut off after 10 of 1000 bytes", 200},
      {"silent past the time-out", "GET", "/silent", true, 0, 1s, 5, "no answer within 1 s", 0},
      {"dripping past the time-out", "GET", "/drip", true, 0, 1s, 5,
       "no whole answer within 1 s: the answer (status 200) had come to 10 bytes", 200},
      {"nothing listening", "GET", "", true, 0, 5s, 0, "Couldn't connect", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(fake->Reset());
    ASSERT_TRUE(fake->AddRules(rules));
    RecordingSleeper s;
    Client client = Quick(GetRetriableClient(c.timeout), s);
    Request req;
    req.method = c.method;
    req.url = c.path.empty() ? "http://127.0.0.1:" + std::to_string(closedPort) + "/x" : fake->URL() + c.path;
    if (std::string(c.method) == "POST") req.body = "{}";
    req.idempotent = c.idempotent;
    std::string sunk;
    if (c.sink > 0) req.bodySink = [&](std::string_view chunk) { return sunk.append(chunk), true; };
    if (c.sink > 1) {
      req.restartBody = [&]() -> support::error {
        sunk.clear();
        return nullptr;
      };
    }
    auto r = client.Do(req);
    if (!c.path.empty()) {
      EXPECT_EQ(RecordedOnceThere(*fake, c.method, c.path, c.requests), c.requests);
    }
    if (!c.failure) {
      ASSERT_TRUE(r.ok()) << r.err().Error();
      EXPECT_EQ(r->status, 200);
      EXPECT_EQ(c.sink > 0 ? sunk : r->body, whole) << "the whole body, and only it";
      continue;
    }
    ASSERT_FALSE(r.ok());
    const std::string text = r.err().Error();
    EXPECT_NE(text.find(c.failure), std::string::npos) << text;
    EXPECT_EQ(CutOffStatus(r.err()), c.status) << text;
    EXPECT_FALSE(IsPermanentFailure(r.err())) << text;
    // What came is told only of a connection that stood.
    EXPECT_EQ(IncompleteAnswer(r.err()).empty(), c.path.empty()) << text;
    EXPECT_EQ(text.find("not sent again") != std::string::npos, !c.idempotent) << text;
  }
}

// Answers kept in memory are capped: one that announces more than the cap is
// refused before its body is read, one that sends more is cut off once the
// total passes it, and neither is asked for again. Bodies that go to a sink,
// and a HEAD's announced length, are not the cap's business.
TEST(HttpClient, AnAnswerPastTheCapIsRefusedAtOnceAndNotRetried) {
  auto fake = testing::FakeService::Start(quorvex::testing::SourceDir() + "/tests/fakeservice/server.py");
  ASSERT_NE(fake, nullptr);
  const std::string rules = R"([
      {"method": "*", "path": "/announced", "responses": [{"status": 200, "endless": "{",
       "headers": {"Content-Length": "2147483648"}}]},
      {"method": "*", "path": "/endless", "responses": [{"status": 200, "endless": "[[[[",
       "headers": {"Content-Type": "application/json"}}]},
      {"method": "*", "path": "/endless-500", "responses": [{"status": 500, "endless": "x"}]},
      {"method": "*", "path": "/exact", "responses": [{"status": 200, "body": "0123456789"}]},
      {"method": "*", "path": "/unannounced", "responses": [{"status": 200, "chunks": ["0123456789", "X"]}]}])";

  struct Case {
    const char* name;
    const char* method;
    const char* path;
    int64_t cap;
    bool toSink;
    const char* failure;  // nullptr: the call succeeds
  } cases[] = {
      {"2 GB announced", "GET", "/announced", kMaxAnswerBytes, false,
       "the answer announces 2147483648 bytes, more than the 64 MiB allowed"},
      {"endless JSON", "GET", "/endless", kMaxAnswerBytes, false, "the answer is larger than the 64 MiB allowed"},
      {"endless server error kept from a sink", "GET", "/endless-500", 4096, true,
       "the answer is larger than the 4096 bytes allowed"},
      {"exactly the cap", "GET", "/exact", 10, false, nullptr},
      {"one byte past a small cap", "GET", "/unannounced", 10, false, "the answer is larger than the 10 bytes allowed"},
      {"past the cap into a sink", "GET", "/unannounced", 10, true, nullptr},
      {"HEAD of a large announced body", "HEAD", "/announced", kMaxAnswerBytes, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(fake->Reset());
    ASSERT_TRUE(fake->AddRules(rules));
    RecordingSleeper s;
    // The cap is reached by bytes, not time: 64 MiB from the fake can take a
    // minute on a busy machine (under wine above all), so the time-out only
    // ends a call that hangs.
    Client client = Quick(GetRetriableClient(600s), s);
    Request req;
    req.method = c.method;
    req.url = fake->URL() + c.path;
    req.maxAnswerBytes = c.cap;
    std::string sunk;
    if (c.toSink) req.bodySink = [&](std::string_view chunk) { return sunk.append(chunk), true; };
    auto r = client.Do(req);
    EXPECT_EQ(fake->Requests(c.method, c.path).size(), 1u) << "asked once";
    if (!c.failure) {
      ASSERT_TRUE(r.ok()) << r.err().Error();
      continue;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(IsAnswerTooLarge(r.err())) << r.err().Error();
    EXPECT_NE(r.err().Error().find(std::string(c.method) + " \"" + fake->URL() + c.path + "\": " + c.failure),
              std::string::npos)
        << r.err().Error();
    EXPECT_TRUE(s.waits->empty());
  }
}

// An option that curl refuses ends the call before anything is sent: a user
// name too long for curl must not send the request without credentials.
TEST(HttpClient, AnOptionCurlRefusesSendsNothing) {
  auto srv = Always(200);
  RecordingSleeper s;
  Client c = Quick(GetRetriableClient(5s), s);
  Request req;
  req.url = srv->URL() + "/x";
  req.basicAuth = BasicAuth{std::string(20 << 20, 'u'), "key"};
  auto r = c.Do(req);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.err().Error().find("cannot set up the request: CURLOPT_USERNAME"), std::string::npos)
      << r.err().Error().substr(0, 300);
  EXPECT_TRUE(srv->Requests().empty());
  EXPECT_TRUE(s.waits->empty()) << "not retried";
}

// A stalled attempt ends at its per-attempt time-out, not before, and every
// retry is announced at debug level first.
TEST(HttpClient, AStalledAttemptEndsAtItsTimeOutAndRetriesAreLogged) {
  Gate gate;
  auto srv = TestServer::Start([&](const RecordedRequest&) {
    gate.Wait();
    return ScriptedAnswer{};
  });
  testing::RecordingLogger logger;
  RecordingSleeper s;
  Client c = Quick(GetClient(1s), s);
  c.logger = &logger;
  Request req;
  req.url = srv->URL() + "/slow?sig=secret";
  const auto started = std::chrono::steady_clock::now();
  auto r = c.Do(req);
  gate.Open();
  ASSERT_FALSE(r.ok());
  // Two attempts cut off after about a second each; a client that waited for
  // the held answers would take minutes.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  // The server records a request once it has read it, which on a busy
  // machine can come after the client has given up on it.
  WaitUntil([&] { return srv->Requests().size() >= 2; });
  EXPECT_EQ(srv->Requests().size(), 2u);
  auto debug = logger.Messages(lumber::Level::Debug);
  ASSERT_EQ(debug.size(), 1u);
  EXPECT_EQ(debug[0].rfind("GET " + srv->URL() + "/slow?sig=REDACTED (", 0), 0u) << debug[0];
  EXPECT_NE(debug[0].find("): retrying in 1s (1 left)"), std::string::npos) << debug[0];
}

// An answer that comes late, but within the per-attempt time-out, is taken:
// nothing cuts a slow answer short before it.
TEST(HttpClient, ASlowAnswerWithinTheTimeOutIsTakenFromOneRequest) {
  auto fake = testing::FakeService::Start(quorvex::testing::SourceDir() + "/tests/fakeservice/server.py");
  ASSERT_NE(fake, nullptr);
  ASSERT_TRUE(fake->AddRules(R"({"method": "POST", "path": "/late", "responses": [{"body": "done", "delay": 2}]})"));
  RecordingSleeper s;
  Client c = Quick(GetRetriableClient(60s), s);
  Request req;
  req.method = "POST";
  req.url = fake->URL() + "/late";
  req.idempotent = false;
  auto r = c.Do(req);
  ASSERT_TRUE(r.ok()) << r.err().Error();
  EXPECT_EQ(r->body, "done");
  EXPECT_EQ(fake->Requests("POST", "/late").size(), 1u);
}

// A request that creates something is sent again only when it never reached
// the server; a failure after it was written ends the call and says so, and
// so does any answer that came (a 5xx, a gateway's time-out). A request that
// may be repeated is repeated either way.
TEST(HttpClient, ARequestThatCreatesSomethingIsResentOnlyWhenItNeverArrived) {
  auto fake = testing::FakeService::Start(quorvex::testing::SourceDir() + "/tests/fakeservice/server.py");
  ASSERT_NE(fake, nullptr);
  ASSERT_TRUE(fake->AddRules(R"([{"method": "*", "path": "/dropped*", "match": "glob", "responses": [{"drop": true}]},
      {"method": "*", "path": "/stalled", "responses": [{"hold": "never"}]},
      {"method": "*", "path": "/failing*", "match": "glob", "responses": [{"status": 503, "body": "busy"}]},
      {"method": "*", "path": "/timed-out", "responses": [{"status": 504, "body": "gateway"}]}])"));
  int closedPort;
  {
    auto srv = Always(200);
    closedPort = srv->port();
  }
  struct Case {
    const char* what;
    std::string path;
    bool idempotent;
    std::chrono::milliseconds timeout;
    size_t requests;  // as the fake saw them
    size_t waits;     // retries
    bool mayHaveActed;
    int answered;  // the status that ended it without another attempt
  } cases[] = {
      {"dropped after it was written", "/dropped", false, 5s, 1, 0, true, 0},
      {"no answer within the time-out", "/stalled", false, 2s, 1, 0, true, 0},
      {"refused connection", "", false, 5s, 0, 4, false, 0},
      {"an answer of 503", "/failing", false, 5s, 1, 0, true, 503},
      {"a gateway's time-out", "/timed-out", false, 5s, 1, 0, true, 504},
      {"an answer of 503, may be repeated", "/failing-again", true, 5s, 5, 4, false, 0},
      {"dropped, may be repeated", "/dropped-again", true, 5s, 5, 4, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingSleeper s;
    Client client = Quick(GetRetriableClient(c.timeout), s);
    Request req;
    req.method = "POST";
    req.url = c.path.empty() ? "http://127.0.0.1:" + std::to_string(closedPort) + "/x" : fake->URL() + c.path;
    req.body = "{}";
    req.idempotent = c.idempotent;
    auto r = client.Do(req);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(s.waits->size(), c.waits);
    EXPECT_EQ(RequestMayHaveActed(r.err()), c.mayHaveActed) << r.err().Error();
    if (!c.path.empty()) {
      EXPECT_EQ(RecordedOnceThere(*fake, "POST", c.path, c.requests), c.requests);
    }
    const bool saysNotResent = r.err().Error().find("not sent again") != std::string::npos;
    EXPECT_EQ(saysNotResent, c.mayHaveActed && !c.idempotent) << r.err().Error();
    // An answer that ended it is told with its status.
    const auto* answered = AsAnsweredNotResent(r.err());
    EXPECT_EQ(answered ? answered->status : 0, c.answered) << r.err().Error();
  }
}

}  // namespace
}  // namespace quorvex::httpclient
