// Capabilities and operating-system aliases: the alias table before and
// after the service's catalogue (a failed catalogue ignored silently), and
// every rule of the platformConfig check.
#include "packaging/capabilitiesmanager/capabilities_manager.h"

#include <gtest/gtest.h>

#include "common/fake_service.h"
#include "common/fake_service_suite.h"
#include "common/recording_logger.h"
#include "common/service_test.h"
#include "common/quick_clients.h"
#include "common/scoped_env.h"
#include "foundation/config/config.h"
#include "foundation/global/global.h"
#include "foundation/lumber/lumber.h"
#include "foundation/requests/requests.h"
#include "foundation/terminal/terminal_helper.h"

namespace quorvex::capabilitiesmanager {
namespace {

// fake_, cfg_ and logger_ come from ServiceTest; SetUp adds the account service to the fake before
// any manager is made.
class CapabilitiesTest : public testing::ServiceTest<> {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    ASSERT_TRUE(fake_->AddService(testing::kAccountUK));
  }

  // The catalogue is fetched while the manager is constructed: the tests inspect requests right
  // after Make, with no other call in between.
  std::unique_ptr<CapabilitiesManager> Make() {
    return std::make_unique<CapabilitiesManager>(
        CapabilitiesManager::Deps{.cfg = cfg_, .logger = logger_, .th = th_, .requester = requester_});
  }

  // CI is set to "true" for the fixture's lifetime.
  testing::ScopedEnv ci_{"CI", "true"};
  terminal::TerminalHelper th_;
  testing::QuickClients clients_;
  // Declared after clients_, which it is built over; members initialise in declaration order.
  requests::HTTPRequester requester_{{.clients = clients_}};
};

TEST_F(CapabilitiesTest, TheServicesAliasesJoinTheBuiltInRows) {
  // The vault holds the catalogue that the fake serves: each OS name is mapped to the alias texts
  // that should lead to it.
  ASSERT_TRUE(fake_->SetVault(R"({"aliases": {"mac14": ["macos sonoma", "macOS 14"], "win": ["windows server"]}})"));
  auto manager = Make();
  // Exactly one GET to the catalogue path, carrying the same basic credentials as the account.
  auto seen = fake_->Requests("GET", "/sentinel/v1.0/os-versions-and-platform-config");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Header("Authorization"), "Basic dTpr");
  // "MacOS Sonoma" finds the service's "macos sonoma" because a lookup is lower-cased before
  // matching; "Windows 10" still maps to win through the built-in rows.
  EXPECT_EQ(manager->OSName("MacOS Sonoma"), "mac14");
  EXPECT_EQ(manager->OSName("windows server"), "win");
  EXPECT_EQ(manager->OSName("Windows 10"), "win");
  // Aliases are taken as the service writes them; a lookup is lower case.
  EXPECT_EQ(manager->OSName("macOS 14"), std::nullopt);
  // Every built-in row keeps its name after the service's rows are joined in.
  for (const auto& [alias, name] : BuiltInAliases()) EXPECT_EQ(manager->OSName(alias), name) << alias;
}

TEST_F(CapabilitiesTest, AFailedCatalogueLeavesTheBuiltInRowsWithoutAWord) {
  // Each answer fails its own way: a server error, a refusal, a body that is not JSON, and a JSON
  // body without aliases. None of them may add rows or log anything.
  const char* answers[] = {
      R"({"status": 500, "body": {}})",
      R"({"status": 401, "body": {}})",
      R"({"status": 200, "body": "not json"})",
      R"({"status": 200, "body": {"status": "success"}})",
  };
  for (const char* answer : answers) {
    // Reset drops the previous round's rules, so each manager sees only this round's answer.
    ASSERT_TRUE(fake_->Reset());
    // The leading * lets the rule match the catalogue path under any prefix.
    ASSERT_TRUE(fake_->AddRules(
        std::string(R"({"method": "GET", "path": "*/os-versions-and-platform-config", "response": )") + answer + "}"));
    logger_.Clear();
    auto manager = Make();
    for (const auto& [alias, name] : BuiltInAliases()) EXPECT_EQ(manager->OSName(alias), name) << answer;
    // An alias that only the service could supply is absent, so nothing from a failed answer was
    // kept.
    EXPECT_EQ(manager->OSName("macos sonoma"), std::nullopt) << answer;
    EXPECT_TRUE(logger_.Entries().empty()) << answer;
  }
}

TEST_F(CapabilitiesTest, AnEnvironmentWithoutASentinelHostAsksNothing) {
  // With no sentinel host the manager is still made, but it sends no request and keeps the
  // built-in rows.
  cfg_.Env = "nowhere";
  auto manager = Make();
  EXPECT_TRUE(fake_->Requests().empty());
  EXPECT_EQ(manager->OSName("linux"), "linux");
}

// The count and three sample rows pin the built-in table, so adding or removing a row breaks this
// test.
TEST(BuiltInAliases, HoldTheTwentyOneRows) {
  const AliasTable& rows = BuiltInAliases();
  EXPECT_EQ(rows.size(), 21u);
  EXPECT_EQ(rows.at("macos ventura"), "mac13");
  EXPECT_EQ(rows.at("windows 11"), "win11");
  // The key "macos12.0" has no space and maps to "mac", not to a numbered name.
  EXPECT_EQ(rows.at("macos12.0"), "mac");
}

// ---- the platformConfig check, with the built-in rows ----

class PlatformConfigTest : public ::testing::Test {
 protected:
  // Puts the given entries in the job's platformConfig and runs the check; the check rewrites the
  // entries in job_ in place, and the tests read them afterwards.
  support::error Validate(std::vector<models::Platform> platforms) {
    job_.PlatformConfig.emplace();
    job_.PlatformConfig->Platform = std::move(platforms);
    return manager_.Validate(job_);
  }

  // A requester that is never asked: the environment has no sentinel host.
  class NoRequester final : public requests::Requester {
   public:
    // Either request call records a test failure, so any network use by the manager in these tests
    // is caught.
    requests::APIResponse SendAPIRequest(const support::Context&, std::string_view, std::string_view, std::string_view,
                                         const requests::QueryParams&, std::string_view, std::string_view) override {
      ADD_FAILURE() << "no request expected";
      return {};
    }
    support::Result<std::string> FetchAPIResponseWithBasicAuth(const support::Context&, std::string_view,
                                                               std::string_view, std::string_view,
                                                               std::string_view) override {
      ADD_FAILURE() << "no request expected";
      return support::New("none");
    }
  };

  // Env "nowhere" has no sentinel host, so the constructor fetches nothing and only the built-in
  // rows are used.
  config::Config cfg_ = [] {
    config::Config cfg;
    cfg.Env = "nowhere";
    return cfg;
  }();
  testing::RecordingLogger logger_;
  terminal::TerminalHelper th_;
  NoRequester requester_;
  // Declared after all four of its dependencies, which initialise first.
  CapabilitiesManager manager_{{.cfg = cfg_, .logger = logger_, .th = th_, .requester = requester_}};
  models::ZentrailYamlConfig job_;
};

TEST_F(PlatformConfigTest, EntriesAreMappedAndDefaulted) {
  models::Platform windows;
  windows.OS = "Windows 10";
  models::Platform mac;
  mac.OS = "MACOS 13";
  mac.BrowserName = "safari";
  mac.BrowserVersion = "17";
  models::Platform none;
  models::Platform android;
  android.OS = "android";
  android.DeviceName = "Pixel 8";
  // The four entries pass the check, so Validate returns no error.
  ASSERT_FALSE(Validate({windows, mac, none, android}));

  const auto& p = job_.PlatformConfig->Platform;
  // "Windows 10" maps to win in both fields, and a missing browser becomes chrome at latest.
  EXPECT_EQ(p[0].OS, "win");
  EXPECT_EQ(p[0].PlatformOS, "win");
  EXPECT_EQ(p[0].BrowserName, "chrome");
  EXPECT_EQ(p[0].BrowserVersion, "latest");
  EXPECT_EQ(p[1].OS, "mac13");
  EXPECT_EQ(p[1].BrowserName, "safari");
  EXPECT_EQ(p[1].BrowserVersion, "17");
  // An entry with no OS at all defaults to win, then gets the same browser defaults.
  EXPECT_EQ(p[2].OS, "win");
  EXPECT_EQ(p[2].BrowserName, "chrome");
  EXPECT_EQ(p[2].BrowserVersion, "latest");
  // An android entry runs on linux: OS becomes linux while PlatformOS keeps android, and its
  // device name marks it a real device, not app automation.
  EXPECT_EQ(p[3].OS, "linux");
  EXPECT_EQ(p[3].PlatformOS, "android");
  EXPECT_EQ(p[3].BrowserName, "chrome");
  EXPECT_EQ(p[3].BrowserVersion, "latest");
  EXPECT_TRUE(p[3].IsRealDevice);
  EXPECT_FALSE(p[3].IsAppAutomation);
  // The check also points runs-on at the matrix and fills matrix.os with each entry's OS in entry
  // order, duplicates kept.
  EXPECT_EQ(job_.Runson, "${matrix.os}");
  EXPECT_EQ(job_.Matrix.at("os"), (models::TextList{"win", "mac13", "win", "linux"}));
}

TEST_F(PlatformConfigTest, EachRuleFailsWithItsOwnText) {
  auto entry = [](std::string os, std::string device, std::string browser = "", std::string version = "") {
    models::Platform p;
    p.OS = std::move(os);
    p.DeviceName = std::move(device);
    p.BrowserName = std::move(browser);
    p.BrowserVersion = std::move(version);
    return p;
  };
  // One entry for each rule, with its exact error text. "Chrome" passes the chrome-only rule and
  // reaches the version rule, so browser names compare without case. The last text prints the
  // entry field by field and lists the valid OS names in sorted order.
  const std::pair<models::Platform, std::string> cases[] = {
      {entry("ios", ""), "deviceName is required for mobile app automation"},
      {entry("android", "Pixel", "firefox"), "web app automation is only supported for chrome"},
      {entry("android", "Pixel", "Chrome", "120"), "browserVersion is not supported for deviceName"},
      {entry("linux", "Pixel"), "deviceName is only supported for android and ios"},
      {entry("", "Pixel"), "os is required for web app automation"},
      {entry("beos", "", "chrome"),
       "invalid OS provided: beos for platform - {beos chrome     false false map[]}. Valid OS list - "
       "[android ios linux mac mac13 win win11]"},
  };
  for (const auto& [platform, text] : cases) {
    // Reset, so the previous round's matrix and entries cannot affect this one.
    job_ = models::ZentrailYamlConfig{};
    auto err = Validate({platform});
    ASSERT_TRUE(err) << text;
    EXPECT_EQ(err.Error(), text);
    // A failing entry is left as it was written.
    EXPECT_EQ(job_.PlatformConfig->Platform[0].OS, platform.OS);
  }
  job_ = models::ZentrailYamlConfig{};
  // An empty entry list is its own error.
  EXPECT_EQ(Validate({}).Error(), "no platform provided");
}

TEST_F(PlatformConfigTest, AMatrixOSListCannotComeWithPlatformConfig) {
  // A matrix.os set by hand is refused, since the check fills that list itself.
  job_.Matrix["os"] = {"linux"};
  EXPECT_EQ(Validate({models::Platform{}}).Error(), "matrix.os is not supported with platformConfig");
}

}  // namespace
}  // namespace quorvex::capabilitiesmanager
