#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "common/kit_peek.h"
#include "common/loopback_peer.h"
#include "common/quick_clients.h"
#include "common/scoped_env.h"
#include "common/wait_until.h"
#include "foundation/errs/errs.h"
#include "foundation/global/global.h"
#include "platform/network.h"
#include "platform/server_socket.h"
#include "platform/temp_folder.h"
#include "tunnel/server/cors.h"
#include "tunnel/server/plain_request.h"
#include "tunnel/server/routes.h"
#include "tunnel/server/server.h"

#include "serve_test_support.h"

namespace quorvex::server {
namespace {

using namespace testsupport;

TEST(ServeRoutes, DiscoverRunsTheProjectStepBeforeRefusingAnotherVersion) {
  Fixture f;
  V1 v1(f.deps, support::Context::Background());
  Reply reply = Call(v1, "POST", "/v1/discover", R"({"version":"0.2","project":{"name":"Web"}})");
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, R"({"error":"discovery only allowed for version 0.3","status":"failed"})");
  EXPECT_EQ(f.projects.calls, (std::vector<std::string>{"get |Web|default", "create Web/default"}));
}

TEST(ServeRoutes, ProjectStepFailuresEndTheDiscovery) {
  Fixture f;
  f.deps.matrixEnabled = true;
  V1 v1(f.deps, support::Context::Background());
  Reply reply = Call(v1, "POST", "/v1/discover", R"({"version":"0.3","project":{"name":"Web"}})");
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, R"({"error":"The given Project name and ID do not exist","status":"failed"})");
  EXPECT_EQ(f.projects.calls, (std::vector<std::string>{"get |Web|default"}));  // never created with matrix on
  EXPECT_EQ(f.engines.seenFramework, "");
}

TEST(ServeRoutes, DiscoverAnswersTheDocumentAndUploadsItAfterwards) {
  Fixture f;
  global::SetEndpoint(global::LOGISTICS_HOST, "prod", "http://logistics.test");
  {
    V1 v1(f.deps, support::Context::Background());
    Reply reply = Call(v1, "POST", "/v1/discover",
                       R"({"version":"0.3","project":{"id":"p-1"},"framework":{"name":"maven/testng"}})");
    ASSERT_EQ(reply.status, 200) << reply.body;
    const std::string document =
        R"([{"suites":[{"children":null,"name":"t","annotations":null,"type":"test_function","runson":null}]},)"
        R"({"classes":null}])";
    EXPECT_EQ(reply.body, R"({"data":)" + document + R"(,"status":"success"})");
    EXPECT_EQ(f.engines.seenFramework, "maven/testng");
    EXPECT_EQ(f.engines.seenDir, f.dir.path());
    ASSERT_TRUE(testing::WaitUntil([&] { return f.requester.Count() == 1; }));
    EXPECT_EQ(f.requester.calls[0], "POST http://logistics.test/v1.0/project/p-1/discovery u:k");
    EXPECT_EQ(f.requester.bodies[0], R"({"discoveryResult":)" + support::ToJson(document) + "}");
  }
  EXPECT_EQ(f.projects.calls, (std::vector<std::string>{"get p-1||"}));
}

TEST(ServeRoutes, ProjectStep) {
  struct Case {
    models::Project project;
    bool useDefaultName;
    int status;
    std::vector<std::string> calls;
    models::Project want;
    bool fails;
  };
  auto P = [](std::string id, std::string name, std::string type) {
    models::Project p;
    p.ID = std::move(id);
    p.Name = std::move(name);
    p.Type = std::move(type);
    return p;
  };
  const std::vector<Case> cases = {
      {P("p-1", "", ""), false, 404, {"get p-1||"}, P("p-1", "Shop", "custom"), false},
      {P("", "", ""), false, 404, {}, P("", "", "default"), false},
      {P("", "", ""),
       true,
       404,
       {"get |Default Project|default", "create Default Project/default"},
       P("new-id", "Default Project", "default"),
       false},
      {P("", "Known", "custom"), false, 404, {"get |Known|custom"}, P("known-id", "Known", "custom"), false},
      {P("", "Web", ""), false, 500, {"get |Web|default"}, P("", "Web", "default"), true},
  };
  for (const auto& c : cases) {
    FakeProjects projects;
    projects.status = c.status;
    models::Project project = c.project;
    auto err =
        core::ValidateAndCreateProject(support::Context::Background(), projects, project, c.useDefaultName, false);
    EXPECT_EQ(static_cast<bool>(err), c.fails) << c.project.Name;
    EXPECT_EQ(projects.calls, c.calls);
    EXPECT_EQ(project.ID, c.want.ID);
    EXPECT_EQ(project.Name, c.want.Name);
    EXPECT_EQ(project.Type, c.want.Type);
  }
}

TEST(ServeRoutes, FilterKeepsNullAndEmptyChildrenApart) {
  Fixture f;
  V1 v1(f.deps, support::Context::Background());
  const std::string body = R"({"filter":"testName=keep","input":[
      {"name":"nullKids","type":"folder","children":null},
      {"name":"noKids","type":"folder"},
      {"name":"emptyKids","type":"folder","children":[]},
      {"name":"allDropped","type":"suiteClass","children":[{"name":"x","type":"test_function"}]},
      {"name":"dropped","type":"test_function","children":[{"name":"keep","type":"test_function"}]}]})";
  Reply reply = Call(v1, "POST", "/v1/filter", body);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"data":[)"
                        R"({"children":null,"name":"nullKids","annotations":null,"type":"folder","runson":null},)"
                        R"({"children":null,"name":"noKids","annotations":null,"type":"folder","runson":null},)"
                        R"({"children":[],"name":"emptyKids","annotations":null,"type":"folder","runson":null},)"
                        R"({"children":[],"name":"allDropped","annotations":null,"type":"suiteClass","runson":null}],)"
                        R"("status":"success"})");
  EXPECT_EQ(Call(v1, "POST", "/v1/filter", R"({"filter":"suite=zzz","input":[{"name":"a","type":"suite"}]})").body,
            R"({"data":[],"status":"success"})");
  EXPECT_EQ(Call(v1, "POST", "/v1/filter", R"({"filter":"testName=zzz"})").body, R"({"data":[],"status":"success"})");
}

TEST(ServeRoutes, EnvAnswersTheScanOrItsFailure) {
  Fixture f;
  V1 v1(f.deps, support::Context::Background());
  EXPECT_EQ(Call(v1, "GET", "/v1/env", "").body,
            R"({"data":{"envVars":[{"values":[{"filename":"a.java","value":"X"}],"name":"HOME"}],"propertyVars":[]},)"
            R"("status":"success"})");
  f.engines.envFails = true;
  Reply failed = Call(v1, "GET", "/v1/env", "");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, R"({"error":"scan failed","status":"failed"})");
}

TEST(ServeRoutes, AnalysisFailureCarriesWhatWasFound) {
  Fixture f;
  f.analyzer.fail = true;
  V1 v1(f.deps, support::Context::Background());
  Reply reply = Call(v1, "POST", "/v1/analyze", "{}");
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body.rfind(R"({"analysis_result":{"language":"Go")", 0), 0u) << reply.body;
  EXPECT_NE(reply.body.find(R"("error":"test framework not recognized","status":"failed"})"), std::string::npos);
}

TEST(ServeRoutes, ProxyVariablesAreSetForARequestAndResetAfter) {
  testing::ScopedEnv a("http_proxy", "http://start:1");
  testing::ScopedEnv b("https_proxy", std::nullopt);
  testing::ScopedEnv c("HTTP_PROXY", "http://start:3");
  testing::ScopedEnv d("HTTPS_PROXY", std::nullopt);
  testing::ScopedEnv e("NO_PROXY", std::nullopt);
  testing::ScopedEnv g("no_proxy", "corp.example");
  Fixture f;
  V1 v1(f.deps, support::Context::Background());

  EXPECT_EQ(Call(v1, "POST", "/v1/analyze", R"({"localHTTPProxy":"http://proxy.local:3128","project_file":"pom.xml"})")
                .status,
            200);
  EXPECT_EQ(f.analyzer.proxy, "http://proxy.local:3128");
  EXPECT_EQ(f.analyzer.projectFile, "pom.xml");
  for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"}) {
    EXPECT_EQ(platform::GetEnv(name).value_or("<unset>"), "http://proxy.local:3128") << name;
  }
  // The programs the request starts reach the client's loopback servers
  // directly, and keep the user's own exemptions whichever variable they read.
  for (const char* name : {"NO_PROXY", "no_proxy"}) {
    EXPECT_EQ(platform::GetEnv(name).value_or("<unset>"), "corp.example,127.0.0.1,localhost,::1") << name;
  }

  EXPECT_EQ(Call(v1, "POST", "/v1/analyze", "{}").status, 200);
  EXPECT_EQ(f.analyzer.projectFile, "");
  EXPECT_EQ(platform::GetEnv("http_proxy").value_or("<unset>"), "http://start:1");
  EXPECT_EQ(platform::GetEnv("https_proxy").value_or("<unset>"), "");  // unset at the start: no proxy
  EXPECT_EQ(platform::GetEnv("HTTP_PROXY").value_or("<unset>"), "http://start:3");
  EXPECT_EQ(platform::GetEnv("HTTPS_PROXY").value_or("<unset>"), "");

  for (const char* bad : {"socks5://proxy:1080", "proxy.local:3128", "file:///etc/passwd", "http://",
                          "ftp://user:Pa55word@proxy.local:21", "http://user:Pa55word@proxy.local:99999"}) {
    Reply reply = Call(v1, "POST", "/v1/analyze", std::string(R"({"localHTTPProxy":")") + bad + R"("})");
    EXPECT_EQ(reply.status, 400) << bad;
    EXPECT_EQ(reply.body.find("Pa55word"), std::string::npos) << reply.body;
    EXPECT_EQ(platform::GetEnv("http_proxy").value_or("<unset>"), "http://start:1") << bad;
  }
}

// Counts the analyses that run at the same time.
class CountingAnalyzer final : public Analyzer {
 public:
  support::Result<analysis::Result> AnalyzePrerequisite(const support::Context&, const config::Config&,
                                                        const std::string&, analysis::Result&) override {
    const int now = ++running;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {}
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    --running;
    return analysis::Result{};
  }
  std::atomic<int> running{0};
  std::atomic<int> most{0};
};

TEST(ServeRoutes, AnalysesAndDiscoveriesRunOneAtATime) {
  Fixture f;
  CountingAnalyzer counting;
  Deps one{.cfg = f.cfg,
           .logger = f.logger,
           .clients = f.clients,
           .requester = f.requester,
           .projects = f.projects,
           .analyzer = counting,
           .engines = f.engines,
           .accessLog = f.deps.accessLog,
           .recoveryLog = f.deps.recoveryLog};
  V1 v1(one, support::Context::Background());
  std::vector<std::thread> callers;
  for (int i = 0; i < 6; ++i) {
    callers.emplace_back([&] { EXPECT_EQ(Call(v1, "POST", "/v1/analyze", "{}").status, 200); });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(counting.most.load(), 1);
}

bool IsStopping(const Reply& reply) {
  return reply.status == 503 && reply.contentType == "text/plain; charset=utf-8" &&
         reply.body == "the server is stopping\n";
}

// Once the server stops, the running analysis is cancelled and a discovery
// waiting its turn refused, both told that the server is stopping; the
// discovery never runs, not even its project step, nor does a request that
// comes after the stop.
TEST(ServeRoutes, AStopCancelsTheRunningRequestAndRefusesTheWaitingOnes) {
  Fixture f;
  f.analyzer.block = true;
  auto [serveCtx, stop] = support::WithCancel(support::Context::Background());
  V1 v1(f.deps, serveCtx);
  Reply running;
  Reply waiting;
  std::thread analysis([&] { running = Call(v1, "POST", "/v1/analyze", "{}", serveCtx); });
  EXPECT_TRUE(testing::WaitUntil([&] { return f.analyzer.started.load(); }));
  std::thread discovery(
      [&] { waiting = Call(v1, "POST", "/v1/discover", R"({"version":"0.3","project":{"id":"p-1"}})", serveCtx); });
  EXPECT_TRUE(testing::WaitUntil([&] { return testing::Peek<V1>::Waiting(v1) == 1; }));
  stop();
  analysis.join();
  discovery.join();
  EXPECT_TRUE(IsStopping(running)) << running.status << " " << running.body;
  EXPECT_TRUE(IsStopping(waiting)) << waiting.status << " " << waiting.body;
  EXPECT_TRUE(f.analyzer.cancelled.load());

  Reply late = Call(v1, "POST", "/v1/analyze", "{}", serveCtx);
  EXPECT_TRUE(IsStopping(late)) << late.status << " " << late.body;
  EXPECT_EQ(f.analyzer.starts.load(), 1);
  EXPECT_TRUE(f.projects.calls.empty());
  EXPECT_EQ(f.engines.seenFramework, "");
}

// A job file's records take many times its text: an analysis's or a
// discovery's body is decoded only once the request has its turn, so one is
// held at a time (even one that turns out not to decode waits for it).
TEST(ServeRoutes, AJobBodyIsDecodedOnlyOnItsTurn) {
  Fixture f;
  f.analyzer.block = true;
  V1 v1(f.deps, support::Context::Background());
  auto [first, release] = support::WithCancel(support::Context::Background());
  Reply running;
  Reply refused;
  std::thread analysis([&] { running = Call(v1, "POST", "/v1/analyze", "{}", first); });
  EXPECT_TRUE(testing::WaitUntil([&] { return f.analyzer.started.load(); }));
  std::thread discovery([&] { refused = Call(v1, "POST", "/v1/discover", "{not json"); });
  EXPECT_TRUE(testing::WaitUntil([&] { return testing::Peek<V1>::Waiting(v1) == 1; }));
  release();
  analysis.join();
  discovery.join();
  EXPECT_EQ(refused.status, 400);
  EXPECT_NE(refused.body.find("invalid JSON"), std::string::npos) << refused.body;
}

TEST(ServeCors, OriginsAndHosts) {
  const auto extra = ParseAllowedOrigins(" https://Tool.example.com , ,http://10.0.0.5:8080,");
  EXPECT_EQ(extra, (std::vector<std::string>{"https://tool.example.com", "http://10.0.0.5:8080"}));
  for (const char* ok : {"http://localhost", "https://localhost:3000", "http://127.0.0.1:9000", "http://[::1]",
                         "file+x://LOCALHOST:1", "https://TOOL.example.com", "http://10.0.0.5:8080"}) {
    EXPECT_TRUE(OriginAllowed(ok, extra)) << ok;
  }
  for (const char* no : {"null", "", "localhost", "http://localhost.evil.com", "http://evil.com#localhost",
                         "http://localhost:3000/path", "http://localhost:abc", "http://[::1", "http://127.0.0.2",
                         "http://10.0.0.5", "://localhost", "1http://localhost", "http://user@localhost"}) {
    EXPECT_FALSE(OriginAllowed(no, extra)) << no;
  }
  for (const char* ok : {"localhost", "localhost:9000", "127.0.0.1", "[::1]:80", "LocalHost"}) {
    EXPECT_TRUE(IsLoopbackHost(ok)) << ok;
  }
  for (const char* no :
       {"evil.com", "localhost.evil.com", "127.0.0.1.nip.io:80", "localhost:x", "[::2]", "", "localhost/x"}) {
    EXPECT_FALSE(IsLoopbackHost(no)) << no;
  }
}

// Only a head that cannot change the answer, nor be refused, is plain; the
// library serves any other.
TEST(ServePlainRequests, OnlyHeadsThatCannotChangeTheAnswer) {
  struct Case {
    const char* head;
    const char* path;
  } cases[] = {
      {"GET /health HTTP/1.1\r\n\r\n", "/health"},
      {"GET /health HTTP/1.1\r\nHost: 127.0.0.1:9000\r\nUser-Agent: wrk\r\naccept:  */* \r\n\r\n", "/health"},
      {"GET / HTTP/1.1\r\nHOST: localhost\r\n\r\n", "/"},
      {"GET /health HTTP/1.1\r\nHost: evil.example.com\r\n\r\n", ""},  // refused by the library
      {"GET /health HTTP/1.1\r\nHost: localhost\r\nHost: localhost\r\n\r\n", ""},
      {"GET /health HTTP/1.1\r\nOrigin: http://localhost:3000\r\n\r\n", ""},  // CORS headers
      {"GET /health HTTP/1.1\r\nConnection: close\r\n\r\n", ""},
      {"GET /health HTTP/1.1\r\nRange: bytes=0-0\r\n\r\n", ""},
      {"GET /health HTTP/1.1\r\nAccept-Encoding: gzip\r\n\r\n", ""},
      {"GET /health HTTP/1.1\r\nHost : localhost\r\n\r\n", ""},
      {"GET /health HTTP/1.1\r\nHost: localhost\r\n folded\r\n\r\n", ""},
      {"GET /health HTTP/1.1\r\nUser-Agent: a\nHost: evil.example.com\r\n\r\n", ""},
      {"GET /health HTTP/1.0\r\n\r\n", ""},
      {"GET /health?x=1 HTTP/1.1\r\n\r\n", ""},
      {"GET /heal%74h HTTP/1.1\r\n\r\n", ""},
      {"GET /health  HTTP/1.1\r\n\r\n", ""},
      {"HEAD /health HTTP/1.1\r\n\r\n", ""},
      {"GET /health HTTP/1.1\n\n", ""},
      {"GET /health HTTP/1.1\r\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(PlainRequestPath(c.head), c.path) << c.head;
}

TEST(ServeRoutes, RequestPathsStayInsideTheTargetDirectory) {
  platform::TempFolder target = *platform::TempFolder::Make("qvx-paths-");
  platform::TempFolder outside = *platform::TempFolder::Make("qvx-outside-");
  std::filesystem::create_directory(std::filesystem::path(target.path()) / "sub");
  std::filesystem::create_directory_symlink(outside.path(), std::filesystem::path(target.path()) / "out");
  for (const char* ok : {"pom.xml", "sub/../pom.xml", "sub/x.csproj", "./a"}) {
    EXPECT_TRUE(RequestPathInside(target.path(), ok).ok()) << ok;
  }
  EXPECT_TRUE(RequestPathInside(target.path(), target.path() + "/sub/pom.xml").ok());
  for (const char* no : {"../pom.xml", "sub/../../x", "/etc/passwd", "out/pom.xml", "out", "out/../../x"}) {
    EXPECT_FALSE(RequestPathInside(target.path(), no).ok()) << no;
  }
}

std::string Request(const std::string& method, const std::string& path, const std::string& body = "") {
  return method + " " + path +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

// The server of a fixture, serving on a thread of its own from the moment
// it answers /health until Stop.
class RunningServer {
 public:
  explicit RunningServer(Fixture& f) : port_(*platform::FreeLocalPort()) {
    f.cfg.CliServerPort = std::to_string(port_);
    wg_.Add(1);
    thread_ = std::thread([this, &f] { result_ = server::Setup(ctx_, wg_, f.deps); });
    EXPECT_TRUE(testing::WaitUntil([&] { return Answers(); }));
  }
  ~RunningServer() {
    if (thread_.joinable()) Stop();
  }
  int port() const { return port_; }
  bool Answers() {
    testing::Peer peer(port_);
    if (!peer.connected() || !peer.Send(Request("GET", "/health"))) return false;
    return peer.ReadToEnd().rfind("HTTP/1.1 200", 0) == 0;
  }
  // Ends the server's context; what Setup returned.
  support::error Stop() {
    cancel_();
    thread_.join();
    EXPECT_TRUE(wg_.WaitFor(std::chrono::seconds(0)));
    return result_;
  }

 private:
  int port_;
  support::Context ctx_;
  support::CancelHandle cancel_ = [this] {
    auto [ctx, cancel] = support::WithCancel(support::Context::Background());
    ctx_ = ctx;
    return std::move(cancel);
  }();
  support::WaitGroup wg_;
  support::error result_;
  std::thread thread_;
};

// A stop cancels the running analysis at once: its caller is told that the
// server is stopping and Setup returns without waiting out the time it gives
// its requests, which here is longer than any test runs.
TEST(ServeSetup, AStopCancelsTheRunningRequestAndEndsAtOnce) {
  Fixture f;
  f.analyzer.block = true;
  f.deps.shutdownLimit = std::chrono::hours(1);
  RunningServer server(f);
  testing::Peer caller(server.port());
  EXPECT_TRUE(caller.Send(Request("POST", "/v1/analyze", "{}")));
  ASSERT_TRUE(testing::WaitUntil([&] { return f.analyzer.started.load(); }));
  EXPECT_FALSE(server.Stop());
  EXPECT_TRUE(f.analyzer.cancelled.load());
  const std::string answer = caller.ReadToEnd();
  EXPECT_EQ(answer.rfind("HTTP/1.1 503", 0), 0u) << answer;
  EXPECT_TRUE(answer.ends_with("\r\n\r\nthe server is stopping\n")) << answer;
}

int AccessLines(const std::string& log, const std::string& path) {
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  int lines = 0;
  for (std::string line; std::getline(text, line);) lines += line.find("\"" + path + "\"") != std::string::npos;
  return lines;
}

// A request whose caller has gone is never run: one that waits its turn is
// dropped, and the running one is cancelled, so the next caller's analysis
// runs next.
TEST(ServeSetup, ARequestWhoseCallerHasGoneIsNotRun) {
  Fixture f;
  platform::TempFolder logs = *platform::TempFolder::Make("qvx-serve-log-");
  const std::string log = logs.path() + "/access.log";
  std::fclose(f.deps.accessLog);
  f.deps.accessLog = std::fopen(log.c_str(), "w");
  f.analyzer.block = true;
  RunningServer server(f);

  testing::Peer first(server.port());
  EXPECT_TRUE(first.Send(Request("POST", "/v1/analyze", "{}")));
  ASSERT_TRUE(testing::WaitUntil([&] { return f.analyzer.started.load(); }));
  {
    testing::Peer waiting(server.port());
    EXPECT_TRUE(waiting.Send(Request("POST", "/v1/analyze", "{}")));
  }
  // Its request is answered for no one, without waiting for the first.
  EXPECT_TRUE(testing::WaitUntil([&] { return AccessLines(log, "/v1/analyze") == 1; }));
  first.Close();
  EXPECT_TRUE(testing::WaitUntil([&] { return f.analyzer.cancelled.load(); }));

  f.analyzer.block = false;
  testing::Peer next(server.port());
  EXPECT_TRUE(next.Send(Request("POST", "/v1/analyze", "{}")));
  const std::string answer = next.ReadToEnd();
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
  EXPECT_EQ(f.analyzer.starts.load(), 2);
  EXPECT_FALSE(server.Stop());
}

// A request that goes on after its context ended (a fault of its own) still
// has the time the server gives it; past it Setup reports the deadline, once
// the request has ended.
TEST(ServeSetup, ARequestThatOverstaysTheShutdownLimitIsTheDeadline) {
  Fixture f;
  f.analyzer.block = true;
  f.analyzer.deaf = true;
  f.deps.shutdownLimit = std::chrono::milliseconds(0);
  RunningServer server(f);
  testing::Peer caller(server.port());
  EXPECT_TRUE(caller.Send(Request("POST", "/v1/analyze", "{}")));
  ASSERT_TRUE(testing::WaitUntil([&] { return f.analyzer.started.load(); }));
  support::error result;
  std::thread stopping([&] { result = server.Stop(); });
  // The server no longer takes connections once its time for the request
  // runs; only then does the request end.
  EXPECT_TRUE(testing::WaitUntil([&] { return !testing::Peer(server.port()).connected(); }));
  f.analyzer.released = true;
  stopping.join();
  EXPECT_TRUE(support::Is(result, support::DeadlineExceeded)) << (result ? result.Error() : "nil");
  EXPECT_TRUE(f.analyzer.cancelled.load());
}

TEST(ServeSetup, ATakenPortIsTheListenError) {
  Fixture f;
  support::WaitGroup wg;
  // The port is free when picked, but another program on the machine may
  // take it before the first server listens on it. That server then fails
  // at once, and another port is picked: the second server must never be
  // the one that gets a port, as nothing would stop it.
  for (int attempt = 1;; ++attempt) {
    auto port = platform::FreeLocalPort();
    ASSERT_TRUE(port.ok());
    f.cfg.CliServerPort = std::to_string(*port);
    wg.Add(1);
    support::error first;
    std::atomic<bool> firstEnded{false};
    auto [ctx, cancel] = support::WithCancel(support::Context::Background());
    std::thread a([&] {
      first = server::Setup(ctx, wg, f.deps);
      firstEnded.store(true);
    });
    ASSERT_TRUE(testing::WaitUntil(
        [&] { return static_cast<bool>(platform::CheckListen("127.0.0.1", *port)) || firstEnded.load(); }));
    if (firstEnded.load()) {
      a.join();
      ASSERT_LT(attempt, 10) << "no port could be listened on: " << first.Error();
      continue;
    }
    wg.Add(1);
    auto err = server::Setup(support::Context::Background(), wg, f.deps);
    ASSERT_TRUE(err);
    EXPECT_NE(err.Error().find("listen tcp 127.0.0.1:" + std::to_string(*port) + ": bind: "), std::string::npos)
        << err.Error();
    cancel();
    a.join();
    EXPECT_FALSE(first);
    break;
  }
  EXPECT_TRUE(wg.WaitFor(std::chrono::seconds(0)));
}

}  // namespace
}  // namespace quorvex::server
