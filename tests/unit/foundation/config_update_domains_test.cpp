/*
 * Exercises Config::UpdateDomains. It takes the on-prem host setting and checks it through a host
 * resolver. On success it rewrites the endpoint tables of one environment and sets the on-prem
 * switches. A stub resolver answers only the names listed in it and records every lookup in order,
 * so each test can check which names were probed. A recording logger keeps level-prefixed lines.
 * The fixture restores the built-in tables and clears both on-prem flags before and after each
 * test, because UpdateDomains changes process-wide state that would otherwise leak into the next
 * test.
 */
#include <gtest/gtest.h>

#include <set>

#include "foundation/config/config.h"
#include "foundation/global/global.h"
#include "foundation/lumber/logger.h"
#include "platform/network.h"
#include "common/built_in_endpoints.h"

namespace quorvex::config {
namespace {

// Keeps each logged line as the level name, a colon and the message, dropping the source location,
// so tests can compare the exact log sequence.
class RecordingLogger : public lumber::Logger {
 public:
  std::vector<std::string> lines;
  void Log(lumber::Level level, std::string message, const std::source_location&) override {
    lines.push_back(std::string(lumber::LevelName(level)) + ": " + message);
  }
};

// Resolves only the names it was given and remembers every name asked for.
struct StubResolver final : platform::HostResolver {
  std::set<std::string> known;
  // Mutable because Resolve is const. A name is appended before the known check, so failed lookups
  // are recorded too.
  mutable std::vector<std::string> asked;
  support::error Resolve(const std::string& host) const override {
    asked.push_back(host);
    // A null error means the name resolved. Any other name gets a lookup error, whose text the
    // Failures test compares exactly.
    if (known.count(host)) return nullptr;
    return support::New("lookup " + host + ": no such host");
  }
};

class UpdateDomains : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  // Static so that the loop in HostWithPortResolvesTheNameAndKeepsThePort can reset the globals
  // between values without a new fixture.
  static void Reset() {
    testing::RestoreBuiltInEndpoints();
    global::IsOnPrem = false;
    global::OnPremHostSet = false;
  }
  static std::string At(std::string_view table, const char* env = "prod") {
    return global::Endpoint(table, env).value_or("<none>");
  }
  static void ExpectServices(const std::string& hostPort, const char* env = "prod") {
    EXPECT_EQ(At(global::RECEPTION_HOST, env), "https://" + hostPort + "/reception");
    EXPECT_EQ(At(global::DISPATCHER_HOST, env), "https://" + hostPort + "/dispatcher");
    EXPECT_EQ(At(global::SENTINEL_HOST, env), "https://" + hostPort + "/sentinel");
    EXPECT_EQ(At(global::LOGISTICS_HOST, env), "https://" + hostPort + "/logistics");
    EXPECT_EQ(At(global::ORCHESTRATOR_HOST, env), "https://" + hostPort + "/orchestrator");
  }

  RecordingLogger logger;
  StubResolver dns;
};

// With OnPremHost left empty, UpdateDomains returns no error, resolves nothing and leaves the
// tables and IsOnPrem as they were.
TEST_F(UpdateDomains, NoHostChangesNothing) {
  Config cfg;
  const std::string before = At(global::RECEPTION_HOST);
  ASSERT_FALSE(cfg.UpdateDomains("prod", logger, dns));
  EXPECT_EQ(At(global::RECEPTION_HOST), before);
  EXPECT_TRUE(dns.asked.empty());
  EXPECT_FALSE(global::IsOnPrem);
}

// From api-qa.acme.example the code derives qa-dashboard.acme.example and qa-auth.acme.example.
// Both resolve here, so the frontend and KRVA tables point at them and both hits are logged at
// debug.
TEST_F(UpdateDomains, ProbesDashboardAndAuthNamesAndRewritesTheTables) {
  Config cfg;
  cfg.OnPremHost = "api-qa.acme.example";
  dns.known = {"api-qa.acme.example", "qa-dashboard.acme.example", "qa-auth.acme.example"};
  const std::string stageReception = At(global::RECEPTION_HOST, "stage");
  ASSERT_FALSE(cfg.UpdateDomains("prod", logger, dns));
  // The order of lookups is the given host first, then the dashboard name, then the auth name.
  EXPECT_EQ(dns.asked,
            (std::vector<std::string>{"api-qa.acme.example", "qa-dashboard.acme.example", "qa-auth.acme.example"}));
  ExpectServices("api-qa.acme.example");
  EXPECT_EQ(At(global::FRONTEND_HOST), "https://qa-dashboard.acme.example");
  EXPECT_EQ(At(global::KRVA_HOST), "https://qa-auth.acme.example");
  // Only the environment passed to UpdateDomains is rewritten.
  EXPECT_EQ(At(global::RECEPTION_HOST, "stage"), stageReception) << "other environments stay";
  EXPECT_TRUE(global::IsOnPrem);
  EXPECT_TRUE(global::OnPremHostSet);
  EXPECT_EQ(logger.lines, (std::vector<std::string>{"debug: Found dashboard host qa-dashboard.acme.example",
                                                    "debug: Found auth host qa-auth.acme.example"}));
}

TEST_F(UpdateDomains, UnresolvedDerivedNamesFallBack) {
  Config cfg;
  // The scheme is stripped before resolving. With only two labels, the derived names start with a
  // bare dash, as dns.asked shows below.
  cfg.OnPremHost = "https://acme.example";  // two labels: empty prefix
  dns.known = {"acme.example"};
  const std::string dashboard = At(global::DASHBOARD_HOST, "stage");
  const std::string auth = At(global::KRVA_HOST, "stage");
  // Derived names that do not resolve are not errors: the services are still rewritten, and each
  // miss is only logged at debug.
  ASSERT_FALSE(cfg.UpdateDomains("stage", logger, dns));
  EXPECT_EQ(dns.asked, (std::vector<std::string>{"acme.example", "-dashboard.acme.example", "-auth.acme.example"}));
  ExpectServices("acme.example", "stage");
  EXPECT_EQ(At(global::FRONTEND_HOST, "stage"), dashboard);
  EXPECT_EQ(At(global::KRVA_HOST, "stage"), auth);
  EXPECT_EQ(logger.lines,
            (std::vector<std::string>{"debug: Not Found dashboard host -dashboard.acme.example using default",
                                      "debug: Not Found auth host -auth.acme.example"}));
}

// A host without a dot yields no derived names. Only the given name is probed, and the frontend
// and KRVA tables keep their values.
TEST_F(UpdateDomains, SingleLabelHostRewritesOnlyTheServices) {
  Config cfg;
  cfg.OnPremHost = "buildbox";
  dns.known = {"buildbox"};
  const std::string frontend = At(global::FRONTEND_HOST);
  const std::string auth = At(global::KRVA_HOST);
  ASSERT_FALSE(cfg.UpdateDomains("prod", logger, dns));
  EXPECT_EQ(dns.asked, std::vector<std::string>{"buildbox"});
  ExpectServices("buildbox");
  EXPECT_EQ(At(global::FRONTEND_HOST), frontend);
  EXPECT_EQ(At(global::KRVA_HOST), auth);
}

TEST_F(UpdateDomains, HostWithPortResolvesTheNameAndKeepsThePort) {
  // The URL form with a path and the bare host:port form must both probe only the name and keep
  // :8443 in the service URLs. The path is dropped.
  for (const char* value : {"https://api-qa.acme.example:8443/ignored/path", "api-qa.acme.example:8443"}) {
    // Globals are reset for each value because the previous pass rewrote the tables. A fresh
    // resolver gives each value its own lookup record.
    Reset();
    StubResolver resolver;
    resolver.known = {"api-qa.acme.example", "qa-auth.acme.example"};
    Config cfg;
    cfg.OnPremHost = value;
    ASSERT_FALSE(cfg.UpdateDomains("prod", logger, resolver)) << value;
    EXPECT_EQ(resolver.asked,
              (std::vector<std::string>{"api-qa.acme.example", "qa-dashboard.acme.example", "qa-auth.acme.example"}))
        << value;
    ExpectServices("api-qa.acme.example:8443");
    // Derived names carry no port: qa-auth resolves here, and its URL has no :8443.
    EXPECT_EQ(At(global::KRVA_HOST), "https://qa-auth.acme.example");
  }
}

// The trailing dot stays on the probed host and in the service URLs, but the derived dashboard
// name is resolved without it. The auth name does not resolve, and onprem has no KRVA entry, so
// none appears.
TEST_F(UpdateDomains, ATrailingDotAndAnEnvironmentOutsideTheFour) {
  Config cfg;
  cfg.OnPremHost = "api-qa.acme.example.";
  dns.known = {"api-qa.acme.example.", "qa-dashboard.acme.example"};
  ASSERT_FALSE(cfg.UpdateDomains("onprem", logger, dns));
  EXPECT_EQ(At(global::FRONTEND_HOST, "onprem"), "https://qa-dashboard.acme.example");
  ExpectServices("api-qa.acme.example.", "onprem");
  EXPECT_EQ(At(global::KRVA_HOST, "onprem"), "<none>");
}

TEST_F(UpdateDomains, Failures) {
  {
    Config cfg;
    cfg.OnPremHost = "nowhere.example";
    const std::string before = At(global::RECEPTION_HOST);
    // An unresolvable host returns the resolver's error unchanged, logs it at debug, and leaves
    // the tables and IsOnPrem as before.
    auto err = cfg.UpdateDomains("prod", logger, dns);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Error(), "lookup nowhere.example: no such host");
    EXPECT_EQ(logger.lines.back(), "debug: Not Found host nowhere.example, error lookup nowhere.example: no such host");
    EXPECT_EQ(At(global::RECEPTION_HOST), before);
    EXPECT_FALSE(global::IsOnPrem);
  }
  {
    Config cfg;
    // A URL with no host part is refused, and the whole input appears in the message.
    cfg.OnPremHost = "file:///only/a/path";
    auto err = cfg.UpdateDomains("prod", logger, dns);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Error(), "invalid host: file:///only/a/path");
  }
  {
    Config cfg;
    // A host containing a space is refused before any lookup, so the resolver records nothing.
    cfg.OnPremHost = "https://bad host.example";
    // Cleared because the first block's lookup of nowhere.example is still recorded in the shared
    // resolver.
    dns.asked.clear();
    EXPECT_TRUE(cfg.UpdateDomains("prod", logger, dns));
    EXPECT_TRUE(dns.asked.empty());
  }
}

}  // namespace
}  // namespace quorvex::config
