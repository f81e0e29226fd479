/*
 * Tests the URL checker two ways: a local analyzer that resolves a URL's host and marks it private
 * from the addresses it gets back, and a remote analyzer that asks an analysis service over HTTP
 * and retries with back-off. The local test counts resolver calls to show that a successful lookup
 * is reused for the same host, while a failed one is not kept. The remote test drives a scripted
 * server by changing a shared status between calls. This shows which answers end a call at once
 * and which are retried until the limit.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "analyzer/urlcheck/urlcheck.h"
#include "analyzer_test_support.h"
#include "common/http_test_server.h"
#include "common/quick_clients.h"

namespace quorvex::urlcheck {
namespace {

TEST(PrivateBlocks, TheTable) {
  struct Case {
    const char* ip;
    bool private_;
  };
  for (const auto& c : std::vector<Case>{
           {"127.0.0.1", true},   {"10.255.0.1", true},     {"100.64.0.1", true},   {"100.128.0.1", false},
           {"172.31.9.9", true},  {"172.32.0.1", false},    {"192.0.0.8", true},    {"192.0.2.1", true},
           {"192.168.1.1", true}, {"198.19.255.255", true}, {"198.51.100.7", true}, {"203.0.113.9", true},
           {"250.1.1.1", true},   {"169.254.1.1", false},   {"8.8.8.8", false},     {"::1", true},
           {"fd00::1", true},     {"fe80::1", true},        {"2001:db8::1", false}, {"::ffff:10.0.0.1", true}}) {
    auto ip = platform::ParseIPAddress(c.ip);
    ASSERT_TRUE(ip) << c.ip;
    EXPECT_EQ(IsPrivateAddress(*ip), c.private_) << c.ip;
  }
}

class CountingResolver final : public platform::AddressResolver {
 public:
  support::Result<std::vector<platform::IPAddress>> Lookup(const support::Context&, const std::string& host,
                                                           std::chrono::milliseconds) const override {
    ++calls;
    if (host == "missing.example") return support::New("lookup missing.example: no such host");
    return std::vector<platform::IPAddress>{*platform::ParseIPAddress("8.8.8.8"),
                                            *platform::ParseIPAddress("10.0.0.1")};
  }
  // Mutable because Lookup is const.
  mutable std::atomic<int> calls{0};
};

TEST(LocalCheck, OneLookUpPerHostAndFailuresNotKept) {
  CountingResolver resolver;
  URLAnalyzerLocal local({.resolver = resolver});
  auto ctx = support::Context::Background();
  auto first = local.Analyze(ctx, "http://intranet.example:8080/a");
  ASSERT_TRUE(first.ok());
  EXPECT_TRUE(first->IsPrivate);
  EXPECT_FALSE(first->IsInAccessible);
  EXPECT_EQ(first->HostName, "intranet.example");
  ASSERT_TRUE(local.Analyze(ctx, "https://intranet.example/b").ok());
  // Two URLs with a different scheme, port and path but the same host cost a single lookup.
  EXPECT_EQ(resolver.calls, 1);
  EXPECT_FALSE(local.Analyze(ctx, "http://missing.example/").ok());
  EXPECT_FALSE(local.Analyze(ctx, "http://missing.example/").ok());
  // Three calls: each analysis of missing.example asked the resolver again, so the failure was not
  // kept.
  EXPECT_EQ(resolver.calls, 3);
  EXPECT_FALSE(local.Analyze(ctx, "http://bad host/").ok());

  // The real resolver: localhost resolves to a private address, while a link-local literal is not
  // private, matching the table.
  URLAnalyzerLocal system({.resolver = platform::SystemAddressResolver()});
  auto loop = system.Analyze(ctx, "http://localhost:9/");
  ASSERT_TRUE(loop.ok()) << loop.err().Error();
  EXPECT_TRUE(loop->IsPrivate);
  auto linkLocal = system.Analyze(ctx, "http://169.254.1.1/");
  ASSERT_TRUE(linkLocal.ok());
  EXPECT_FALSE(linkLocal->IsPrivate);
}

// Back-off starts at 1 ms and grows to at most 5 ms, so the retry cases finish in milliseconds.
Backoff Quick() {
  return Backoff{.initial = std::chrono::milliseconds(1), .maxInterval = std::chrono::milliseconds(5)};
}

TEST(RemoteCheck, RequestAnswersAndRetries) {
  std::atomic<int> status{200};
  // The handler reads status on every request, so the test switches the answer between calls. A
  // 200 gives a success body; 299 gives an HTTP 200 whose JSON status is failed; anything else
  // returns that HTTP status with an empty object.
  auto server = testing::TestServer::Start([&](const testing::RecordedRequest&) {
    if (status == 200) {
      return testing::ScriptedAnswer{200,
                                     R"({"status":"success","data":{"analyzed":[{"url":"http://a.example/x",)"
                                     R"("hostName":"a.example","isPrivate":true,"isInAccessible":false}]}})",
                                     {},
                                     "application/json"};
    }
    if (status == 299) return testing::ScriptedAnswer{200, R"({"status":"failed","err":"busy"})"};
    return testing::ScriptedAnswer{status, "{}"};
  });
  testing::RecordingAnalyzerLogger logger;
  testing::QuickClients clients;
  URLAnalyzerRemote remote({.config = {.AnalyzerURL = server->URL() + "/api/verifyURLs",
                                       .Auth = {.Username = "u", .Password = "p", .Bearer = "", .AuthType = "basic"}},
                            .logger = logger,
                            .clients = clients,
                            .backoff = Quick()});
  auto ctx = support::Context::Background();
  auto ok = remote.Analyze(ctx, "http://a.example/x?secret=1");
  ASSERT_TRUE(ok.ok()) << ok.err().Error();
  EXPECT_TRUE(ok->IsPrivate);
  EXPECT_EQ(ok->HostName, "a.example");
  auto requests = server->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/json");
  // The query string carries secret=1, and no Info log line may contain it.
  for (const auto& line : logger.Messages(analysis::Level::Info)) EXPECT_EQ(line.find("secret"), std::string::npos);

  status = 404;
  auto notFound = remote.Analyze(ctx, "http://a.example/");
  ASSERT_FALSE(notFound.ok());
  // A 4xx ends the call at once, with exactly one more request reaching the server.
  EXPECT_EQ(notFound.err().Error(), "ERR::API::RES::4XX : 4xx received while making API call ");
  EXPECT_EQ(server->Requests().size(), 2u);

  // A 503 and a 200 whose body says failed are both retried. Each costs six requests before the
  // max-retries error naming the analyzer URL.
  for (int failing : {503, 299}) {
    status = failing;
    const size_t before = server->Requests().size();
    auto failed = remote.Analyze(ctx, "http://a.example/");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.err().Error(),
              "ERR::API::MAX::RET : Max retries exceeded while making API call: " + server->URL() + "/api/verifyURLs ");
    EXPECT_EQ(server->Requests().size() - before, 6u);
  }

  // The back-off ends with the context.
  auto [cancelled, cancel] = support::WithCancel(ctx);
  cancel();
  // With a one-hour first back-off and a context already cancelled, the call only returns if
  // waiting stops when the context does.
  URLAnalyzerRemote slow({.config = {.AnalyzerURL = server->URL() + "/api/verifyURLs", .Auth = {}},
                          .logger = logger,
                          .clients = clients,
                          .backoff = Backoff{.initial = std::chrono::hours(1)}});
  EXPECT_FALSE(slow.Analyze(cancelled, "http://a.example/").ok());
}

}  // namespace
}  // namespace quorvex::urlcheck
