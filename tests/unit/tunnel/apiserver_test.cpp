#include "tunnel/apiserver/apiserver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string_view>
#include <thread>

#include "common/port_holder.h"
#include "common/recording_logger.h"
#include "common/scoped_env.h"
#include "common/wait_until.h"
#include "foundation/config/config.h"
#include "foundation/errs/errs.h"
#include "foundation/httpclient/client.h"
#include "foundation/lumber/lumber.h"
#include "jobfile/models/zentrail_yaml_config.h"
#include "platform/local_port.h"
#include "platform/network.h"
#include "platform/process.h"
#include "platform/system.h"
#include "support/channel.h"
#include "support/input_limits.h"

namespace quorvex::apiserver {
namespace {

using namespace std::chrono_literals;
using lumber::Level;
using testing::PortHolder;
using testing::WaitUntil;

class CountingStages final : public core::StageCounter {
 public:
  int CompletedStageCount() const override { return count.load(); }
  std::atomic<int> count{0};
};

// One request, one attempt, no proxy; the answer whatever its status, or
// nullopt when none came.
std::optional<httpclient::Response> Call(const std::string& method, const std::string& host, int port,
                                         const std::string& path, const std::string& body = "",
                                         std::chrono::milliseconds connectTimeout = 2s,
                                         const std::string& contentType = "application/json") {
  httpclient::Client client;
  client.retryMax = 0;
  client.timeout = 5s;
  client.connectTimeout = connectTimeout;
  client.env = [](std::string_view) { return std::optional<std::string>(); };
  client.checkRetry = [](const support::Context&, const httpclient::Response*, const support::error& err) {
    return httpclient::RetryVerdict{.retry = false, .err = err};
  };
  httpclient::Request req;
  req.method = method;
  req.url = "http://" + host + ":" + std::to_string(port) + path;
  req.body = body;
  if (!body.empty()) req.headers = {{"Content-Type", contentType}};
  auto res = client.Do(req);
  if (!res.ok()) return std::nullopt;
  return *res;
}

bool Contains(const std::vector<std::string>& lines, const std::string& part) {
  for (const auto& l : lines) {
    if (l.find(part) != std::string::npos) return true;
  }
  return false;
}

int CountContaining(const std::vector<std::string>& lines, const std::string& part) {
  int n = 0;
  for (const auto& l : lines) n += l.find(part) != std::string::npos ? 1 : 0;
  return n;
}

class APIServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto port = platform::FreeLocalPort();
    ASSERT_TRUE(port.ok());
    cfg_.APIServerPort = *port;
    model_.Project.ID = "proj-7";
    model_.TestDiscoveryResult2D = {{"a"}, {"b", "b-dep"}};
    queue_ = support::MakeChannel<models::DiscoveryRequest>();
  }

  void TearDown() override { Stop(); }

  apiServer& Server() {
    if (!server_) {
      server_ = std::make_unique<apiServer>(
          apiServer::Deps{.cfg = cfg_, .logger = logger_, .jobID = jobID_, .stages = stages_, .backoff = backoff_});
    }
    return *server_;
  }

  // The port that the server names to the programs it starts; 0 before it
  // names one.
  static int ServedPort() {
    constexpr std::string_view kBase = "http://127.0.0.1:";
    const auto url = platform::GetEnv(kEndpointVariable);
    if (!url || !url->starts_with(kBase)) return 0;
    return std::atoi(url->c_str() + kBase.size());
  }

  // Starts serving on a task and waits until the server answers.
  void Start() {
    platform::UnsetEnv(kEndpointVariable);
    std::tie(ctx_, cancel_) = support::WithCancel(support::Context::Background());
    apiServer& server = Server();
    task_ = std::thread([this, &server] { result_ = server.StartAPIServer(ctx_, queue_, model_, {}); });
    // Ready once the server names its port to child processes and the port
    // takes connections.
    ASSERT_TRUE(WaitUntil([&] { return ServedPort() > 0 && platform::LoopbackPortAnswers(ServedPort(), 50ms); }));
  }

  // Cancels the run and waits for StartAPIServer to return.
  void Stop() {
    if (!task_.joinable()) return;
    cancel_();
    task_.join();
  }

  std::optional<httpclient::Response> Send(const std::string& method, const std::string& path,
                                           const std::string& body = "",
                                           const std::string& contentType = "application/json") {
    return Call(method, "127.0.0.1", ServedPort(), path, body, 2s, contentType);
  }

  // The next request on the queue; nullopt only when none comes at all.
  std::optional<models::DiscoveryRequest> Next() {
    auto [ctx, cancel] = support::WithTimeout(
        support::Context::Background(), std::chrono::duration_cast<std::chrono::milliseconds>(testing::kWaitPatience));
    auto got = queue_->Receive(ctx);
    cancel();
    return got;
  }

  // The server puts loopback into the process's proxy exceptions for the
  // programs it starts; the tests after this one find them as they were.
  testing::ScopedEnv noProxyUpper_{"NO_PROXY", platform::GetEnv("NO_PROXY")};
  testing::ScopedEnv noProxyLower_{"no_proxy", platform::GetEnv("no_proxy")};
  config::Config cfg_;
  testing::RecordingLogger logger_;
  core::JobIDCell jobID_;
  CountingStages stages_;
  RestartBackoff backoff_{.initial = 1ms};
  models::ZentrailYamlConfig model_;
  std::shared_ptr<core::DiscoveryQueue> queue_;
  std::unique_ptr<apiServer> server_;
  support::Context ctx_;
  decltype(support::WithCancel(support::Context()).second) cancel_;  // cancels ctx_
  std::thread task_;
  support::error result_ = support::New("not returned");
};

TEST_F(APIServerTest, PostedRequestArrivesOnTheQueue) {
  testing::ScopedEnv endpoint(std::string(kEndpointVariable), std::nullopt);
  Start();
  EXPECT_EQ(platform::GetEnv(kEndpointVariable),
            "http://127.0.0.1:" + std::to_string(cfg_.APIServerPort) + "/v1.0/test-list");

  auto res = Send("POST", "/v1.0/test-list",
                  R"({"testNGXMLSuite": true, "discoveredItems": ["LoginTest"],
                      "discoveryResultMap": {"suite.xml": ["LoginTest"]}, "other": 1})");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "{\"status\":\"Success\",\"message\":\"Acknowledged\"}\n");

  auto request = Next();
  ASSERT_TRUE(request.has_value());
  EXPECT_TRUE(request->IsTestNGXmlSuite);
  EXPECT_EQ(request->DiscoveredItems, std::vector<std::string>{"LoginTest"});
  EXPECT_EQ(request->DiscoveryResults, (models::TextListMap{{"suite.xml", {"LoginTest"}}}));
  // The queue keeps the order of the posts, so a copy of the first would
  // come before the second. What follows the first value is never read.
  ASSERT_TRUE(Send("POST", "/v1.0/test-list", R"({"discoveredItems": ["Second"]} {"discoveredItems": [)"));
  auto second = Next();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->DiscoveredItems, std::vector<std::string>{"Second"}) << "one post, one request";
  // A list is read as JSON whatever its content type says, however long.
  std::string items;
  for (int i = 0; i < 2000; ++i) items += (i ? ",\"T" : "\"T") + std::to_string(i) + "\"";
  for (const char* type : {"application/x-www-form-urlencoded", "text/plain"}) {
    auto sent = Send("POST", "/v1.0/test-list", R"({"discoveredItems": [)" + items + "]}", type);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->status, 200) << type;
    auto longList = Next();
    ASSERT_TRUE(longList.has_value());
    EXPECT_EQ(longList->DiscoveredItems.size(), 2000u) << type;
  }
  EXPECT_TRUE(Contains(logger_.Messages(Level::Debug), "Tests discovered &{IsTestNGXmlSuite:true"));

  Stop();
  EXPECT_FALSE(result_) << result_.Error();
}

std::string Nested(int depth) {
  return std::string(static_cast<size_t>(depth), '[') + std::string(static_cast<size_t>(depth), ']');
}

TEST_F(APIServerTest, RefusedRequestsGetTheFailureRecordAndQueueNothing) {
  Start();
  struct Case {
    std::string method;
    std::string body;
    int status;
    std::string error;
  };
  const Case cases[] = {
      {"GET", "", 406, "Not Acceptable"},
      {"PUT", R"({"discoveredItems": ["x"]})", 406, "Not Acceptable"},
      {"DELETE", "", 406, "Not Acceptable"},
      {"POST", "", 500, "EOF"},
      {"POST", "  \n", 500, "EOF"},
      {"POST", R"({"discoveredItems": ["x")", 500, "unexpected EOF"},
      {"POST", R"({"discoveredItems": "x"})", 500, "json: cannot unmarshal string"},
      // The reader's own text, which never quotes the body.
      {"POST", "not json", 500,
       "invalid JSON: parse error at line 1, column 2: syntax error while parsing value - invalid literal\""},
      // A local program's request is never rewritten: text that is not
      // well-formed is refused with its line, not read as U+FFFD.
      {"POST", "{\"discoveredItems\":\n [\"x\xff\"]}", 500, "invalid JSON: parse error at line 2"},
      {"POST", "{\"discoveredItems\":\n [\"x\\ud83d\"]}", 500, "invalid JSON: parse error at line 2"},
      // Deep within the cap: read, then refused as no request.
      {"POST", Nested(support::kMaxNestingDepth), 500, "json: cannot unmarshal array"},
      {"POST", Nested(support::kMaxNestingDepth + 1), 500,
       "invalid JSON: the document nests deeper than " + std::to_string(support::kMaxNestingDepth) + " levels"},
  };
  for (const auto& c : cases) {
    auto res = Send(c.method, "/v1.0/test-list", c.body);
    ASSERT_TRUE(res) << c.method << " " << c.body;
    EXPECT_EQ(res->status, c.status) << c.method << " " << c.body;
    EXPECT_EQ(res->body.back(), '\n');
    if (c.status == 406) {
      EXPECT_EQ(res->body, "{\"status\":\"Failed\",\"error\":\"Not Acceptable\"}\n");
    } else if (c.error == "EOF") {
      EXPECT_EQ(res->body, "{\"status\":\"Failed\",\"error\":\"EOF\"}\n");
    } else {
      EXPECT_NE(res->body.find("\"status\":\"Failed\",\"error\":\""), std::string::npos) << res->body;
      EXPECT_NE(res->body.find(c.error), std::string::npos) << c.body << " gave " << res->body;
    }
  }
  // Had a refused request been queued, it would come before this one.
  ASSERT_TRUE(Send("POST", "/v1.0/test-list", R"({"discoveredItems": ["accepted"]})"));
  auto first = Next();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->DiscoveredItems, std::vector<std::string>{"accepted"});
  EXPECT_EQ(CountContaining(logger_.Messages(Level::Error), "ERR::JSON::DCD"), 9);
  EXPECT_TRUE(Contains(logger_.Messages(Level::Error), "error while reading request body."));
}

TEST_F(APIServerTest, SummaryReadsTheJobIDAndStageCountWhileTheyChange) {
  Start();
  auto summary = [&] {
    auto res = Send("GET", "/v1.0/test-summary");
    EXPECT_TRUE(res);
    if (!res) return std::string();
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->Header("Content-Type"), "application/json");
    return res->body;
  };
  EXPECT_EQ(summary(),
            R"({"status":"Success","data":{"totalTests":3,"finishedTests":0,"jobID":"","projectID":"proj-7"}})");

  // The pipeline and the stage tracker write while runners read.
  std::atomic<bool> writing{true};
  std::thread writer([&] {
    for (int i = 1; i <= 200; ++i) {
      stages_.count.store(i);
      if (i == 50) jobID_.Set("job-42");
      std::this_thread::sleep_for(100us);
    }
    writing = false;
  });
  int lastFinished = -1;
  std::string lastJob;
  int reads = 0;
  while (writing || reads < 3) {
    const std::string body = summary();
    const auto at = body.find("\"finishedTests\":");
    ASSERT_NE(at, std::string::npos) << body;
    const int finished = std::stoi(body.substr(at + 16));
    EXPECT_GE(finished, lastFinished);
    lastFinished = finished;
    const bool hasJob = body.find("\"jobID\":\"job-42\"") != std::string::npos;
    EXPECT_TRUE(hasJob || body.find("\"jobID\":\"\"") != std::string::npos) << body;
    if (!lastJob.empty()) {
      EXPECT_TRUE(hasJob) << "the job ID never goes back to empty";
    }
    if (hasJob) lastJob = "job-42";
    ++reads;
  }
  writer.join();
  EXPECT_EQ(
      summary(),
      R"({"status":"Success","data":{"totalTests":3,"finishedTests":200,"jobID":"job-42","projectID":"proj-7"}})");
  // Any method reads the summary.
  EXPECT_EQ(Send("POST", "/v1.0/test-summary", "{}")->status, 200);
  EXPECT_EQ(Send("GET", "/v1.0/other")->status, 404);
}

TEST_F(APIServerTest, APortThatAnswersIsGivenUpForAFreeOne) {
  testing::ScopedEnv endpoint(std::string(kEndpointVariable), std::nullopt);
  PortHolder other(/*listen=*/true);
  ASSERT_GT(other.port(), 0);
  cfg_.APIServerPort = other.port();

  // The check on its own gives the port up.
  ASSERT_FALSE(Server().CheckFreeAPIPort());
  EXPECT_TRUE(Contains(logger_.Messages(Level::Warn), "Port " + std::to_string(other.port()) +
                                                          " is already in use. Trying on a random free tcp port."));
  EXPECT_EQ(cfg_.APIServerPort, other.port()) << "the settings stay as given";

  // Serving finds the port it was told taken as well, and serves elsewhere.
  logger_.Clear();
  server_ = std::make_unique<apiServer>(
      apiServer::Deps{.cfg = cfg_, .logger = logger_, .jobID = jobID_, .stages = stages_, .backoff = backoff_});
  Start();
  const int served = ServedPort();
  EXPECT_NE(served, other.port());
  EXPECT_EQ(platform::GetEnv(kEndpointVariable), "http://127.0.0.1:" + std::to_string(served) + "/v1.0/test-list");
  EXPECT_TRUE(Contains(logger_.Messages(Level::Warn), "Port " + std::to_string(other.port()) + " is already in use."));
  auto res = Send("POST", "/v1.0/test-list", R"({"discoveredItems": ["t"]})");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_TRUE(Next().has_value());
}

// The addresses of this machine other than the loopback ones, as the system
// lists them.
std::vector<std::string> OtherAddresses() {
  std::vector<std::string> found;
  auto listed = platform::RunProcess({.argv = {"hostname", "-I"}}, support::Context::Background());
  if (!listed.ok() || listed->exitCode != 0) return found;
  std::istringstream words(listed->out);
  for (std::string word; words >> word;) {
    if (word.find(':') == std::string::npos && word.rfind("127.", 0) != 0) found.push_back(word);
  }
  return found;
}

TEST_F(APIServerTest, AnswersOnTheLoopbackAddressOnly) {
  Start();
  const int port = ServedPort();
  EXPECT_TRUE(Send("GET", "/v1.0/test-summary"));

  std::vector<std::string> elsewhere = OtherAddresses();
  elsewhere.push_back("127.0.0.2");  // loopback too, but not the address served
  for (const auto& address : elsewhere) {
    EXPECT_FALSE(Call("GET", address, port, "/v1.0/test-summary", "", 1s)) << "answered on " << address;
  }
}

TEST_F(APIServerTest, EndsWithoutErrorWhenTheContextEnds) {
  Start();
  Stop();
  EXPECT_FALSE(result_) << result_.Error();
  EXPECT_TRUE(Contains(logger_.Messages(Level::Debug), "Shutting down the api server"));
  EXPECT_FALSE(platform::LoopbackPortAnswers(ServedPort(), 50ms));

  // A context that has already ended serves nothing.
  logger_.Clear();
  auto [ctx, cancel] = support::WithCancel(support::Context::Background());
  cancel();
  EXPECT_FALSE(Server().StartAPIServer(ctx, queue_, model_, {}));
  EXPECT_TRUE(Contains(logger_.Messages(Level::Debug), "Context cancelled. Stopping sink proxy"));
  EXPECT_FALSE(Contains(logger_.Messages(Level::Debug), "Starting API server for test results"));
}

// The run may end while an attempt is still starting, before its server
// accepts: the attempt stops the server as soon as it listens, returns, and
// gives the port back, on the port asked for and on one the system hands out.
TEST_F(APIServerTest, AnEndWhileTheAttemptStartsStopsTheServerOnceItListens) {
  for (const bool systemPort : {false, true}) {
    SCOPED_TRACE(systemPort ? "a port the system hands out" : "the port asked for");
    if (systemPort) cfg_.APIServerPort = 0;
    server_.reset();
    logger_.Clear();
    platform::UnsetEnv(kEndpointVariable);
    std::tie(ctx_, cancel_) = support::WithCancel(support::Context::Background());
    int served = 0;
    // Should the stop never reach the server, this call never returns and
    // the test program's time limit fails it.
    support::error err = Server().StartAPIServer(ctx_, queue_, model_, [&] {
      served = ServedPort();
      cancel_();
    });
    EXPECT_FALSE(err) << err.Error();
    ASSERT_GT(served, 0);
    EXPECT_TRUE(Contains(logger_.Messages(Level::Debug), "Shutting down the api server"));
    EXPECT_FALSE(platform::LoopbackPortAnswers(served, 50ms));
  }
}

// What the pipeline waits for before it starts the discovery command: when
// the server says it listens, a runner finds the URL in its environment and
// its connection is taken, though the server has not begun accepting yet.
TEST_F(APIServerTest, ListeningIsToldOnceThePortTakesConnectionsAndTheVariableNamesIt) {
  testing::ScopedEnv endpoint(std::string(kEndpointVariable), std::nullopt);
  std::tie(ctx_, cancel_) = support::WithCancel(support::Context::Background());
  apiServer& server = Server();
  struct Told {
    std::optional<std::string> url;
    bool answers = false;
  };
  auto told = support::MakeChannel<Told>(4);
  task_ = std::thread([&] {
    result_ = server.StartAPIServer(ctx_, queue_, model_, [&] {
      told->TrySend({.url = platform::GetEnv(kEndpointVariable),
                     .answers = platform::LoopbackPortAnswers(
                         ServedPort(), std::chrono::duration_cast<std::chrono::milliseconds>(testing::kWaitPatience))});
    });
  });
  auto first = told->Receive();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->url, "http://127.0.0.1:" + std::to_string(cfg_.APIServerPort) + "/v1.0/test-list");
  EXPECT_TRUE(first->answers);
  auto res = Send("POST", "/v1.0/test-list", R"({"discoveredItems": ["t1"]})");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  Stop();
  EXPECT_FALSE(result_);
  EXPECT_EQ(told->Size(), 0u) << "one attempt, told once";
}

TEST_F(APIServerTest, AQueueNobodyReadsNeverHoldsUpTheReplies) {
  Start();
  const auto began = std::chrono::steady_clock::now();
  for (int i = 0; i < 20; ++i) {
    auto res = Send("POST", "/v1.0/test-list", R"({"discoveredItems": ["t)" + std::to_string(i) + R"("]})");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);

  // A reader that comes later takes them in the order they were posted.
  for (int i = 0; i < 3; ++i) {
    auto request = Next();
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->DiscoveredItems, std::vector<std::string>{"t" + std::to_string(i)});
  }
  // The rest are dropped when the run ends; nothing waits for a reader then.
  Stop();
  EXPECT_FALSE(result_);
}

TEST_F(APIServerTest, GivesUpAfterTheRestartsWhenThePortCannotBeListenedOn) {
  // Nothing answers on a port that another process has bound without
  // listening, so the check keeps it, and every attempt to listen fails.
  PortHolder other(/*listen=*/false);
  ASSERT_GT(other.port(), 0);
  const int blocked = other.port();
  cfg_.APIServerPort = blocked;

  auto [ctx, cancel] = support::WithCancel(support::Context::Background());
  int told = 0;
  support::error err = Server().StartAPIServer(ctx, queue_, model_, [&] { ++told; });
  cancel();
  EXPECT_EQ(told, 0) << "no attempt listened";
  ASSERT_TRUE(err);
  const errs::Err* coded = errs::AsErr(err);
  ASSERT_NE(coded, nullptr);
  EXPECT_EQ(coded->Code, "ERR::INF::API::MAX::ATTEMPT");
  EXPECT_EQ(coded->Message, "Api server restart max attempt reached.");
  const auto errors = logger_.Messages(Level::Error);
  EXPECT_EQ(CountContaining(errors, "API server start error"), 6) << "the first attempt and five restarts";
  EXPECT_EQ(CountContaining(errors, "Failed to start api server on port " + std::to_string(blocked)), 6);
  EXPECT_EQ(CountContaining(errors, "ERR::NET::LSTN"), 6);
  EXPECT_TRUE(Contains(errors, "ERR::API::SRV::STR"));
  EXPECT_EQ(CountContaining(logger_.Messages(Level::Warn), "Restarting api server"), 6);
}

TEST(RestartBackoffTest, WaitsDoubleFromAQuarterSecondWithinTheJitterBand) {
  RestartBackoff backoff;
  const int nominal[] = {250, 500, 1000, 2000, 4000};
  std::mt19937_64 random(7);
  for (int retry = 0; retry < 5; ++retry) {
    EXPECT_EQ(backoff.Nominal(retry).count(), nominal[retry]);
    for (int draw = 0; draw < 50; ++draw) {
      const auto wait = backoff.Wait(retry, random).count();
      EXPECT_GE(wait, nominal[retry] * 0.95 - 1);
      EXPECT_LE(wait, nominal[retry] * 1.05 + 1);
    }
  }
  EXPECT_EQ(backoff.maxRetries, 5);
}

}  // namespace
}  // namespace quorvex::apiserver
