// The operating-system rules: the built-in names, the version "0.0" names,
// matrix references, and the service's list, asked once for every name
// outside the built-in list. The list's request itself is checked against
// the fake service.
#include <gtest/gtest.h>

#include "common/account_config.h"
#include "common/fake_service.h"
#include "common/fake_service_suite.h"
#include "common/recording_logger.h"
#include "common/service_test.h"
#include "common/quick_clients.h"
#include "foundation/global/global.h"
#include "foundation/requests/requests.h"
#include "jobfile/yamlconfigmanager/os_rules.h"
#include "yamlconfigmanager_test_support.h"

namespace quorvex::yamlconfigmanager {
namespace {

using lumber::Level;
using testing::FakeRequester;
using Model = models::ZentrailYamlConfig;

// `where` is "runson" or "matrix", the two places a name can be refused; the expected error has no
// extras.
Coded Invalid(std::string_view where) {
  return {"ERR::YML::VAL", "Invalid yaml content: Invalid os passed in " + std::string(where), {}};
}

// The fake requester's answer to the list request. Names from the "web" and "mobile" lists are
// both accepted, so the rules take them from every list together.
constexpr char kServiceList[] =
    R"({"status": "success", "data": {"platformToOSCompatibility": {"web": ["WIN11", "ubuntu-22"], "mobile": ["android14"]},
        "platformToOSAliases": {"x": ["y"]}}})";

class OSRulesTest : public ::testing::Test {
 protected:
  // Every test starts with the requester answering with kServiceList; a test may replace the
  // answer before running.
  void SetUp() override { requester_.osList = kServiceList; }

  // Builds a model from just the three fields the os rules read and checks it on a background
  // context.
  support::error Run(const std::string& version, const std::string& runson, models::TextListMap matrix = {}) {
    Model m;
    m.Version = version;
    m.Runson = runson;
    m.Matrix = std::move(matrix);
    return rules_.fetchOS(support::Context::Background(), m);
  }

  config::Config cfg_ = testing::AccountConfig();
  testing::RecordingLogger logger_;
  FakeRequester requester_;
  // Declared after cfg_, logger_ and requester_, so those are built before rules_ is built from
  // them. The environment test below changes cfg_ after this point and expects the rules to see
  // the change.
  OSRules rules_{{.cfg = cfg_, .logger = logger_, .requester = requester_}};
};

TEST_F(OSRulesTest, NamesAndTheRequestsTheyCost) {
  struct Case {
    std::string name;
    std::string version;
    std::string runson;
    models::TextListMap matrix;
    std::string failsFor;  // empty: passes
    size_t requests;
  };
  const Case cases[] = {
      {"built-in name", "0.1", "win11", {}, "", 0},
      {"every built-in name", "0.2", "mac-ventura", {}, "", 0},
      {"no runson", "0.2", "", {{"os", {"solaris"}}}, "", 0},
      {"case matters for built-in names", "0.1", "Win11", {}, "", 1},
      {"service name in any case", "0.1", "Ubuntu-22", {}, "", 1},
      {"unknown name", "0.1", "solaris", {}, "runson", 1},
      {"matrix reference of built-in names", "0.1", "${matrix.os}", {{"os", {"linux", "mac-ventura"}}}, "", 1},
      {"matrix reference with service names",
       "0.1",
       "${matrix.os}",
       {{"os", {"linux", "android14", "ubuntu-22"}}},
       "",
       3},
      {"matrix reference with an unknown name", "0.1", "${matrix.os}", {{"os", {"win", "beos", "haiku"}}}, "matrix", 2},
      {"blanks inside the braces", "0.1", "${ matrix.os }", {{"os", {"linux"}}}, "", 1},
      {"other matrix key", "0.1", "${matrix.platform}", {{"platform", {"ios"}}}, "", 1},
      {"key the matrix lacks", "0.1", "${matrix.browser}", {{"os", {"linux"}}}, "runson", 1},
      {"two references", "0.1", "${matrix.os}-${matrix.os}", {{"os", {"linux"}}}, "runson", 1},
      {"no reference", "0.1", "$os", {{"os", {"linux"}}}, "runson", 1},
      {"0.0 name", "0.0", "win", {}, "", 0},
      {"0.0 refuses win11", "0.0", "win11", {}, "runson", 0},
      {"0.0 matrix", "0.0", "", {{"os", {"linux", "mac"}}}, "", 0},
      {"0.0 matrix refuses ios", "0.0", "", {{"os", {"linux", "ios"}}}, "matrix", 0},
      {"0.0 without systems", "0.0", "", {}, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture's requester is shared by every case, so its record is cleared before each one.
    requester_.fetched.clear();
    auto err = Run(c.version, c.runson, c.matrix);
    if (c.failsFor.empty()) {
      EXPECT_FALSE(err) << err.Error();
    } else {
      EXPECT_EQ(CodedOf(err), Invalid(c.failsFor));
    }
    EXPECT_EQ(requester_.fetched.size(), c.requests);
  }
}

TEST_F(OSRulesTest, TheRequestNamesTheSentinelHostAndTheAccount) {
  // "win11x" is neither built in nor listed, so exactly one request is made and the rule returns
  // an error.
  ASSERT_FALSE(Run("0.1", "win11x") == nullptr);
  ASSERT_EQ(requester_.fetched.size(), 1u);
  // The fake records each request as one line: the list URL built from the prod endpoint of
  // SENTINEL_HOST, then the text it keeps after a space.
  EXPECT_EQ(requester_.fetched[0],
            global::Endpoint(global::SENTINEL_HOST, "prod").value() + "/v1.0/os-versions-and-platform-config u:k");
}

TEST_F(OSRulesTest, LookupsRunOnTheRunsContext) {
  // An interrupted run must not wait for the list's retries: every lookup
  // is made on the context the rules were given.
  auto [ctx, cancel] = support::WithCancel(support::Context::Background());
  // The context is ended before fetchOS runs. The fake still answers, so both names are found and
  // the rule passes. Three lookups are made, one for the runson text and one per matrix name. Each
  // receives the ended context, so endedContexts matches the lookup count.
  cancel();
  Model m;
  m.Version = "0.1";
  m.Runson = "${matrix.os}";
  m.Matrix["os"] = {"ubuntu-22", "android14"};
  ASSERT_FALSE(rules_.fetchOS(ctx, m));
  EXPECT_EQ(requester_.fetched.size(), 3u);
  EXPECT_EQ(requester_.endedContexts, 3);
}

TEST_F(OSRulesTest, AFailureIsLoggedAtErrorAndDebugLevel) {
  auto err = Run("0.1", "${matrix.os}", {{"os", {"linux", "plan9"}}});
  EXPECT_EQ(CodedOf(err), Invalid("matrix"));
  // The debug line names the refused value; linux, the earlier entry, is built in and never
  // logged.
  EXPECT_EQ(logger_.Messages(Level::Debug).back(), "Invalid os: plan9");
  bool logged = false;
  for (const auto& line : logger_.Messages(Level::Error)) {
    // Error-level lines carry a prefix before the code, so only the end is compared. The wording
    // differs from the returned error.
    logged |= line.ends_with("ERR::YML::VAL     Invalid yaml content: Invalid os name listed in matrix");
  }
  EXPECT_TRUE(logged);
}

// When the list cannot be had, "ubuntu" is refused as unlisted every time. A failed request or a
// body that is not JSON logs one warning, the latter with ERR::JSON::DCD. Missing or null data
// counts as an empty list and is silent.
TEST_F(OSRulesTest, AListThatCannotBeHadIsAWarningAndTheNameCountsAsUnlisted) {
  struct Case {
    std::string name;
    std::string body;
    support::error err;
    std::string warning;  // empty: none
  };
  const Case cases[] = {
      {"request fails", "", support::New("connection refused"),
       "Error while fetching supported OS versions from KV: connection refused"},
      {"body is no JSON", "<html>", nullptr, "Error while fetching supported OS versions from KV: ERR::JSON::DCD"},
      {"no data", R"({"status": "success"})", nullptr, ""},
      {"null data", R"({"data": null})", nullptr, ""},
      {"null list", R"({"data": {"platformToOSCompatibility": null}})", nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A logger and requester of its own per case, so warnings are counted from zero.
    testing::RecordingLogger logger;
    FakeRequester requester;
    requester.osList = c.body;
    requester.err = c.err;
    OSRules rules({.cfg = cfg_, .logger = logger, .requester = requester});
    Model m;
    m.Version = "0.1";
    m.Runson = "ubuntu";
    EXPECT_EQ(CodedOf(rules.fetchOS(support::Context::Background(), m)), Invalid("runson"));
    const auto warnings = logger.Messages(Level::Warn);
    if (c.warning.empty()) {
      EXPECT_TRUE(warnings.empty());
    } else {
      ASSERT_EQ(warnings.size(), 1u);
      // Only the start is compared, since the warning may continue after the cause.
      EXPECT_TRUE(warnings[0].starts_with(c.warning)) << warnings[0];
    }
  }
}

TEST_F(OSRulesTest, AnEnvironmentWithoutSentinelHostIsAWarningToo) {
  // An environment with no SENTINEL_HOST endpoint means no request is made; the warning carries
  // ERR::INV::ENV and the name is then refused as unlisted.
  cfg_.Env = "nowhere";
  EXPECT_EQ(CodedOf(Run("0.1", "ubuntu-22")), Invalid("runson"));
  EXPECT_TRUE(requester_.fetched.empty());
  ASSERT_EQ(logger_.Messages(Level::Warn).size(), 1u);
  EXPECT_TRUE(logger_.Messages(Level::Warn)[0].starts_with(
      "Error while fetching supported OS versions from KV: ERR::INV::ENV"));
}

// The list as the service is asked for it: a GET with basic authentication.
class OSListServiceTest : public testing::ServiceTest<> {
 protected:
  testing::QuickClients clients_;
  // A real HTTP requester over the quick clients, aimed at the base's fake service fake_; it is
  // declared after clients_, which it is built from.
  requests::HTTPRequester requester_{{.clients = clients_}};
};

TEST_F(OSListServiceTest, EveryListIsJoinedAndEachCallAsksAgain) {
  ASSERT_TRUE(fake_->AddRules(R"({"method": "GET", "path": "*/v1.0/os-versions-and-platform-config",
      "responses": [{"body": {"data": {"platformToOSCompatibility": {"a": ["x1"], "b": ["y1", "y2"]}}}}]})"));
  // Two calls make two requests, so the list is not kept between calls. The lists are joined in
  // order: a's names, then b's.
  for (int call = 0; call < 2; ++call) {
    auto names = getSupportedOsVersions(support::Context::Background(), cfg_, requester_);
    ASSERT_TRUE(names.ok()) << names.err().Error();
    EXPECT_EQ(*names, (std::vector<std::string>{"x1", "y1", "y2"}));
  }
  auto seen = fake_->Requests("GET");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[0].path.ends_with("/v1.0/os-versions-and-platform-config")) << seen[0].path;
  // The header is compared as the exact text the account configuration yields.
  EXPECT_EQ(seen[0].Header("Authorization"), "Basic dTpr");
}

TEST_F(OSListServiceTest, TheRequestsErrorComesBackUnchanged) {
  ASSERT_TRUE(fake_->AddRules(R"({"method": "GET", "path": "*/v1.0/os-versions-and-platform-config",
      "responses": [{"status": 401, "body": {}}]})"));
  auto names = getSupportedOsVersions(support::Context::Background(), cfg_, requester_);
  ASSERT_FALSE(names.ok());
  // A 401 answer comes back as the requester's own ERR::HTTP::RESP error, not wrapped.
  EXPECT_EQ(CodedOf(names.err()).code, "ERR::HTTP::RESP");
}

TEST_F(OSListServiceTest, AnEndedRunEndsTheLookup) {
  ASSERT_TRUE(fake_->AddRules(R"({"method": "GET", "path": "*/v1.0/os-versions-and-platform-config",
      "responses": [{"status": 503, "body": {}}]})"));
  auto [ctx, cancel] = support::WithCancel(support::Context::Background());
  // The context is ended before the lookup, so a 503 answer must not lead to more than one
  // request.
  cancel();
  auto names = getSupportedOsVersions(ctx, cfg_, requester_);
  EXPECT_FALSE(names.ok());
  EXPECT_LE(fake_->Requests("GET").size(), 1u);
}

}  // namespace
}  // namespace quorvex::yamlconfigmanager
