// The parts of the pre-run step that stand on their own: the feature step,
// proxy export, the dev-name rewrite and the update decision.
#include "foundation/featureflags/featureflags.h"

#include <gtest/gtest.h>

#include <iostream>

#include "cmd/root.h"
#include "cmd/run_update_binary.h"
#include "common/built_in_endpoints.h"
#include "common/enabled_features.h"
#include "common/recording_logger.h"
#include "foundation/config/config.h"
#include "foundation/global/global.h"
#include "common/account_config.h"
#include "common/fake_environment.h"
#include "common/http_test_server.h"
#include "common/quick_clients.h"
#include "foundation/lumber/lumber.h"
#include "foundation/requests/requests.h"
#include "platform/system.h"

namespace quorvex::featureflags {
namespace {

using testing::JsonAnswer;
using testing::RecordedRequest;
using testing::ScriptedAnswer;
using testing::TestServer;

// These are the four proxy variables that setProxies writes, plus QVX_ACCEPT_INSECURE. The fixture
// saves and clears all of them around each test.
const char* const kProxyVars[] = {"HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy", "QVX_ACCEPT_INSECURE"};

// Puts the process-wide state these tests touch back as it was.
class PreRunStateTest : public ::testing::Test {
 protected:
  // Each prior value is saved as an optional before it is unset, so TearDown can tell a variable
  // that was unset from one that was set to an empty string.
  void SetUp() override {
    for (const char* name : kProxyVars) {
      saved_.emplace_back(name, platform::GetEnv(name));
      platform::UnsetEnv(name);
    }
    ClearSwitches();
  }
  // TearDown puts each variable back or unsets it, then resets the switches and the built-in
  // endpoints, because tests replace endpoints with SetEndpoint.
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        platform::SetEnv(name, *value);
      } else {
        platform::UnsetEnv(name);
      }
    }
    ClearSwitches();
    testing::RestoreBuiltInEndpoints();
  }

  // The process-wide switches as they are before the pre-run step.
  static void ClearSwitches() {
    // Every feature the previous test enabled is dropped, along with the four global switches, so
    // each test reads only what its own pre-run step set.
    testing::ClearEnabledFeatures();
    global::SSEEnabled = false;
    global::AzureSDKEnabled = false;
    global::FileLockEnabled = false;
    global::OnPremHostSet = false;
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  // The config starts from the shared test account; tests then overwrite only the fields they
  // check.
  config::Config cfg_ = testing::AccountConfig();
  testing::QuickClients clients_;
  requests::HTTPRequester requester_{{.clients = clients_}};
};

using FeatureStepTest = PreRunStateTest;

// The service answers 404 to everything. The switches still follow the comma-and-space separated
// FeatureFlags from the config, and the failure is reported on stderr as "not found".
TEST_F(FeatureStepTest, FeatureStepSetsSwitchesEvenWhenTheServiceFails) {
  auto server = TestServer::Start([](const RecordedRequest&) { return JsonAnswer(404, "{}"); });
  global::SetEndpoint(global::SENTINEL_HOST, "prod", server->URL());
  cfg_.FeatureFlags = "enable-sse-cli, enable-cli-file-lock";

  ::testing::internal::CaptureStderr();
  cmd::handleFeatureFlags(support::Context::Background(), cfg_, requester_);
  const std::string captured = ::testing::internal::GetCapturedStderr();

  EXPECT_TRUE(global::SSEEnabled);
  EXPECT_TRUE(global::FileLockEnabled);
  EXPECT_FALSE(global::AzureSDKEnabled);
  EXPECT_NE(captured.find("Unable to fetch feature flags from API: not found"), std::string::npos) << captured;
  EXPECT_TRUE(EnabledFeatures.Has("enable-cli-file-lock"));
  EXPECT_TRUE(EnabledFeatures.Has("enable-sse-cli"));
  EXPECT_FALSE(EnabledFeatures.Has("enable-azure-sdk"));
}

// Each row turns on one of three causes for the Azure SDK switch: the flag, a non-empty
// on-premises host, or excluded external binaries. The row with none of them expects the switch
// off. The service returns an empty data list, so only the config decides.
TEST_F(FeatureStepTest, AzureSDKSwitchFollowsFlagOnPremisesOrExcludedBinaries) {
  auto server = TestServer::Start([](const RecordedRequest&) { return JsonAnswer(200, R"({"data": []})"); });
  global::SetEndpoint(global::SENTINEL_HOST, "prod", server->URL());
  struct Case {
    std::string features, onPrem;
    bool exclude, want;
  };
  const Case cases[] = {
      {"", "", false, false},
      {"enable-azure-sdk", "", false, true},
      {"", "onprem.example", false, true},
      {"", "", true, true},
  };
  for (const auto& c : cases) {
    // Both the switch and the feature set are reset before each row, so one row's result cannot
    // carry into the next.
    global::AzureSDKEnabled = false;
    testing::ClearEnabledFeatures();
    cfg_.FeatureFlags = c.features;
    cfg_.OnPremHost = c.onPrem;
    cfg_.ExcludeExternalBinaries = c.exclude;
    cmd::handleFeatureFlags(support::Context::Background(), cfg_, requester_);
    EXPECT_EQ(global::AzureSDKEnabled.load(), c.want) << c.features << "|" << c.onPrem << "|" << c.exclude;
  }
}

// ---- proxies ------------------------------------------------------------------

class FakeProxyProvider : public platform::SystemProxyProvider {
 public:
  // Keyed by protocol; operator[] inserts and returns an empty list for a protocol with no entry.
  std::map<std::string, std::vector<platform::DetectedProxy>> answers;
  // Records each protocol and URL asked for, in call order.
  std::vector<std::pair<std::string, std::string>> asked;
  std::vector<platform::DetectedProxy> ProxiesFor(std::string_view protocol, std::string_view url) override {
    asked.emplace_back(protocol, url);
    return answers[std::string(protocol)];
  }
};

using ProxyTest = PreRunStateTest;

TEST_F(ProxyTest, HttpsVariablesPreferHttpsThenHttpThenSocks) {
  struct Case {
    const char* http;
    const char* https;
    const char* socks;
    const char* wantHttp;   // HTTP_PROXY and http_proxy; nullptr: unset
    const char* wantHttps;  // HTTPS_PROXY and https_proxy; nullptr: unset
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, nullptr, nullptr},
      {"proxy:3128", nullptr, nullptr, "http://proxy:3128", "http://proxy:3128"},
      {"http://p1:1", "https://p2:2", nullptr, "http://p1:1", "https://p2:2"},
      {nullptr, "p2:2", nullptr, nullptr, "http://p2:2"},
      {nullptr, nullptr, "socks5://s:1080", "socks5://s:1080", "socks5://s:1080"},
      {nullptr, nullptr, "s:1080", "http://s:1080", "http://s:1080"},
      {nullptr, "p2:2", "s:1080", "http://s:1080", "http://p2:2"},
      {"p1:1", nullptr, "s:1080", "http://p1:1", "http://p1:1"},
  };
  for (const auto& c : cases) {
    // All variables are unset before every row, so a row that exports nothing can be checked as
    // unset.
    for (const char* name : kProxyVars) platform::UnsetEnv(name);
    auto list = [](const char* url) {
      // Each non-null row yields two proxies; the expected values show that "second:9" never
      // reaches a variable.
      return url ? std::vector<platform::DetectedProxy>{{url, url}, {"second:9", "second:9"}}
                 : std::vector<platform::DetectedProxy>{};
    };
    cmd::setProxies({"http", list(c.http)}, {"https", list(c.https)}, {"socks", list(c.socks)});
    for (const char* name : {"HTTP_PROXY", "http_proxy"}) {
      EXPECT_EQ(platform::GetEnv(name), c.wantHttp ? std::optional<std::string>(c.wantHttp) : std::nullopt) << name;
    }
    for (const char* name : {"HTTPS_PROXY", "https_proxy"}) {
      EXPECT_EQ(platform::GetEnv(name), c.wantHttps ? std::optional<std::string>(c.wantHttps) : std::nullopt) << name;
    }
  }
}

TEST_F(ProxyTest, DetectionAsksForTheReceptionURLAndLogsEachProtocol) {
  global::SetEndpoint(global::RECEPTION_HOST, "prod", "https://reception.test");
  FakeProxyProvider provider;
  provider.answers["socks"] = {{"socks.local:1080", "socks.local:1080"}};
  provider.answers["ftp"] = {{"ftp1:21", "ftp1:21"}, {"ftp2:21", "ftp2:21"}};
  testing::RecordingLogger logger;

  cmd::checkAndSetProxy(cfg_, logger, provider);

  ASSERT_EQ(provider.asked.size(), 4u);
  EXPECT_EQ(provider.asked[0], std::make_pair(std::string("http"), std::string("https://reception.test")));
  EXPECT_EQ(provider.asked[3].first, "socks");
  EXPECT_EQ(
      logger.Messages(lumber::Level::Info),
      (std::vector<std::string>{"Detected ftp proxies: ftp1:21, ftp2:21", "Detected socks proxies: socks.local:1080"}));
  for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy"}) {
    EXPECT_EQ(platform::GetEnv(name), std::optional<std::string>("http://socks.local:1080")) << name;
  }
}

TEST_F(ProxyTest, EnvironmentProviderReadsTheProxyVariables) {
  // Upper- and lower-case names are both read, surrounding spaces are trimmed, ALL_PROXY serves
  // socks, and NO_PROXY lists hosts to bypass.
  const testing::FakeEnvironment env({{"http_proxy", "http://user:secret@p1:1"},
                                      {"HTTPS_PROXY", " p2:2 "},
                                      {"ALL_PROXY", "socks5://s:1080"},
                                      {"NO_PROXY", "internal.example,.corp"}});
  auto provider = platform::NewSystemProxyProvider(env);
  auto http = provider->ProxiesFor("http", "https://reception.test/x");
  ASSERT_EQ(http.size(), 1u);
  EXPECT_EQ(http[0].url, "http://user:secret@p1:1");
  EXPECT_EQ(http[0].text, "http://p1:1");  // credentials never reach a log line
  // " p2:2 " comes back trimmed and without an added scheme.
  EXPECT_EQ(provider->ProxiesFor("https", "https://reception.test")[0].url, "p2:2");
  EXPECT_EQ(provider->ProxiesFor("socks", "https://reception.test")[0].url, "socks5://s:1080");
  EXPECT_TRUE(provider->ProxiesFor("ftp", "https://reception.test").empty());
  // A NO_PROXY host matches with any port and also covers its subdomains.
  EXPECT_TRUE(provider->ProxiesFor("http", "https://internal.example:8443/api").empty());
  EXPECT_TRUE(provider->ProxiesFor("http", "https://a.internal.example").empty());
  EXPECT_TRUE(provider->ProxiesFor("http", "https://svc.corp").empty());
  // The entry ".corp" matches hosts under corp but not the bare name corp.
  EXPECT_FALSE(provider->ProxiesFor("http", "https://corp").empty());
}

// ---- dev rewrite and the update decision ----------------------------------------

TEST_F(PreRunStateTest, DevNameFillsTheDevTemplatesOnly) {
  // The prod value is kept so the test can confirm the rewrite touches only the dev entries.
  const std::string prodReception = *global::Endpoint(global::RECEPTION_HOST, "prod");
  cmd::overrideDevEnvURLS("alice");
  // Every dev entry in these six tables has its "%s" replaced by the dev name, and no placeholder
  // is left.
  for (auto table : {global::RECEPTION_HOST, global::SENTINEL_HOST, global::DISPATCHER_HOST, global::LOGISTICS_HOST,
                     global::ORCHESTRATOR_HOST, global::FRONTEND_HOST}) {
    auto entry = global::Endpoint(table, "dev");
    ASSERT_TRUE(entry) << table;
    EXPECT_NE(entry->find("alice"), std::string::npos) << table << ": " << *entry;
    EXPECT_EQ(entry->find("%s"), std::string::npos) << table << ": " << *entry;
  }
  EXPECT_EQ(*global::Endpoint(global::RECEPTION_HOST, "prod"), prodReception);

  // A fixed dev host (a deployment's hosts file) has nothing to fill and stays whole.
  global::SetEndpoint(global::SENTINEL_HOST, "dev", "http://127.0.0.1:5000/sentinel");
  // A second rewrite with another name leaves the fixed dev host unchanged, because it holds no
  // "%s".
  cmd::overrideDevEnvURLS("bob");
  EXPECT_EQ(*global::Endpoint(global::SENTINEL_HOST, "dev"), "http://127.0.0.1:5000/sentinel");
}

// A version manager that returns a fixed validity answer and records the version and checkMin it
// was asked about. GetAssetVersion returns an empty version.
class FixedValidity : public core::AssetVersionManager {
 public:
  explicit FixedValidity(support::Result<bool> answer) : answer_(std::move(answer)) {}
  support::Result<core::Version> GetAssetVersion(const support::Context&, const std::string&) override {
    return core::Version{};
  }
  support::Result<bool> IsVersionValid(const core::Version&, const std::string& current, bool checkMin) override {
    asked = current;
    askedCheckMin = checkMin;
    return answer_;
  }
  std::string asked;
  bool askedCheckMin = false;

 private:
  support::Result<bool> answer_;
};

// Rows show these rules. dev or an empty build version never updates and never asks the manager.
// An invalid or unreadable version means Version. A valid version in an environment other than the
// build's "prod" means Environment. With auto-update disabled, the result is None and there is a
// warning only when the version is invalid. On-premises still returns Version despite disable,
// does not return Environment, and checks the minimum as well.
TEST_F(PreRunStateTest, UpdateDecisionTable) {
  using Cause = cmd::UpdateCause;
  struct Case {
    const char* name;
    std::string env;
    std::string binaryVersion;
    bool onPrem, disable;
    int validity;  // 1 valid, 0 not valid, -1 unreadable
    Cause want;
    bool warns;
  };
  const Case cases[] = {
      {"dev never updates", "dev", "0.2.260", false, false, 0, Cause::None, false},
      {"no build version", "prod", "", false, false, 0, Cause::None, false},
      {"current", "prod", "0.2.260", false, false, 1, Cause::None, false},
      {"outdated", "prod", "0.2.260", false, false, 0, Cause::Version, false},
      {"unreadable counts as outdated", "prod", "0.2.260", false, false, -1, Cause::Version, false},
      {"other environment than the build", "stage", "0.2.260", false, false, 1, Cause::Environment, false},
      {"outdated in another environment", "stage", "0.2.260", false, false, 0, Cause::Version, false},
      {"disabled: notice only", "prod", "0.2.260", false, true, 0, Cause::None, true},
      {"disabled and current", "stage", "0.2.260", false, true, 1, Cause::None, false},
      {"on-premises outside the range despite disable", "prod", "0.2.260", true, true, 0, Cause::Version, false},
      {"on-premises inside the range", "stage", "0.2.260", true, false, 1, Cause::None, false},
  };
  for (const auto& c : cases) {
    config::Config cfg;
    cfg.Env = c.env;
    cfg.DisableAutoUpdate = c.disable;
    global::OnPremHostSet = c.onPrem;
    // A validity of -1 becomes an error result, which the table counts as outdated.
    FixedValidity manager(c.validity < 0 ? support::Result<bool>(support::New("bad"))
                                         : support::Result<bool>(c.validity == 1));
    testing::RecordingLogger logger;
    // The warning quotes 0.3.0, the third field of this range.
    core::Version range{"", "0.1.0", "0.3.0"};
    EXPECT_EQ(cmd::shouldUpdate(cfg, manager, range, logger, c.binaryVersion, "prod"), c.want) << c.name;
    auto warnings = logger.Messages(lumber::Level::Warn);
    if (c.warns) {
      EXPECT_EQ(warnings,
                std::vector<std::string>{"A new version of quorvex-cli is available (0.3.0). Please update the binary"})
          << c.name;
    } else {
      EXPECT_TRUE(warnings.empty()) << c.name;
    }
    // The manager is consulted only outside dev and with a build version, so only those rows check
    // what it was asked.
    if (c.env != "dev" && !c.binaryVersion.empty()) {
      EXPECT_EQ(manager.asked, c.binaryVersion) << c.name;
      EXPECT_EQ(manager.askedCheckMin, c.onPrem) << c.name;
    }
  }
}

// The child's status is written as "exit status N", and ExitStatus reads N back out of that error.
TEST(ChildExit, StatusOfTheRestartedChildPassesThrough) {
  support::error aborted = cmd::NewChildExitError(2);
  EXPECT_EQ(aborted.Error(), "exit status 2");
  EXPECT_EQ(cmd::ExitStatus(aborted), 2);
  support::error failed = cmd::NewChildExitError(1);
  EXPECT_EQ(failed.Error(), "exit status 1");
  EXPECT_EQ(cmd::ExitStatus(failed), 1);
}

}  // namespace
}  // namespace quorvex::featureflags
