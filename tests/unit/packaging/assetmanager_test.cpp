/*
 * Tests the asset manager's two calls: GetAssetVersion, which asks the sentinel host of the
 * configured environment for one asset's version range, and IsVersionValid, which judges a version
 * text against such a range. Each test points the SENTINEL_HOST endpoint of the "prod" environment
 * at a scripted local server, or at an unparsable or dead address. It then checks the request that
 * arrived, the trimmed bounds that came back, or the coded error returned. One fixture manager
 * serves every call in a test, reading the fixture's own config, logger and clients.
 */
#include "packaging/assetmanager/assetmanager.h"

#include <gtest/gtest.h>

#include "common/built_in_endpoints.h"
#include "common/recording_logger.h"
#include "foundation/config/config.h"
#include "foundation/errs/errs.h"
#include "foundation/global/global.h"
#include "foundation/lumber/lumber.h"
#include "common/account_config.h"
#include "common/http_test_server.h"
#include "common/port_holder.h"
#include "common/quick_clients.h"

namespace quorvex::assetmanager {
namespace {

using Answer = testing::ScriptedAnswer;
using testing::TestServer;

class AssetManagerTest : public ::testing::Test {
 protected:
  // Every test overrides the sentinel endpoint with SetEndpoint; restoring the built-in endpoints
  // here keeps one test's server address from reaching the next test.
  void TearDown() override { testing::RestoreBuiltInEndpoints(); }

  config::Config cfg_ = testing::AccountConfig();
  testing::RecordingLogger logger_;
  testing::QuickClients clients_;
  // Members initialise in declaration order, so the three dependencies above exist before the
  // manager is built over them; the environment test changes cfg_.Env after construction, and the
  // manager sees that change.
  assetManager manager_{{.cfg = cfg_, .logger = logger_, .clients = clients_}};
};

TEST_F(AssetManagerTest, AsksTheSentinelWithTheAccountAndTrimsTheRange) {
  auto server = TestServer::Start([](const testing::RecordedRequest&) {
    // Both bounds carry spaces on purpose: the expectations below show GetAssetVersion trims them,
    // so " 1.0.0 " becomes "1.0.0".
    return Answer{200, R"({"min": " 1.0.0 ", "max": "2.0.0 "})"};
  });
  // The "/sentinel" suffix of the endpoint becomes the path prefix that the request arrives with.
  global::SetEndpoint(global::SENTINEL_HOST, "prod", server->URL() + "/sentinel");

  auto version = manager_.GetAssetVersion(support::Context::Background(), "cli");
  ASSERT_TRUE(version.ok()) << version.err().Error();
  EXPECT_EQ(version->Min, "1.0.0");
  EXPECT_EQ(version->Max, "2.0.0");
  // The answer has no name field, and the asset name asked for is not copied into the record, so
  // Name stays empty.
  EXPECT_EQ(version->Name, "");

  auto seen = server->Requests();
  // Exactly one request: a successful lookup makes no retry and no second call.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  // The path is the endpoint's own path, then v1.0/asset-version/, then the asset name.
  EXPECT_EQ(seen[0].path, "/sentinel/v1.0/asset-version/cli");
  EXPECT_EQ(seen[0].Header("Authorization"), "Basic dTpr");  // u:k

  // The callers' asset names pass through unchanged.
  ASSERT_TRUE(manager_.GetAssetVersion(support::Context::Background(), "Morvane-dotnet-8-windows").ok());
  EXPECT_EQ(server->Requests().back().path, "/sentinel/v1.0/asset-version/Morvane-dotnet-8-windows");
}

// Only a 200 answer is read as the version record: another status is named
// as that status, whatever its body holds.
TEST_F(AssetManagerTest, StatusAndBodyDecideTheError) {
  struct Case {
    int status;
    const char* body;
    const char* code;
    std::vector<std::string> extras;
  };
  // Both 401 bodies give the credential text whatever they hold, and every other non-200 status
  // gets "Failed to get java-runner version", java-runner being the asset asked for. Only the 200
  // with a list body reaches decoding, and it fails there with no extras.
  const Case cases[] = {
      {401, "Unauthorized", "ERR::HTTP::RESP", {"Invalid user/key credentials"}},
      {401, R"({"message": "bad"})", "ERR::HTTP::RESP", {"Invalid user/key credentials"}},
      {404, R"({})", "ERR::HTTP::RESP", {"Failed to get java-runner version"}},
      {407, "<html>proxy login</html>", "ERR::HTTP::RESP", {"Failed to get java-runner version"}},
      {404, R"({"min": "1.0.0", "max": "2.0.0"})", "ERR::HTTP::RESP", {"Failed to get java-runner version"}},
      {200, "[]", "ERR::JSON::DCD", {}},
  };
  for (const auto& c : cases) {
    // A fresh server for each round, capturing the case by reference; it lives until the end of
    // the iteration.
    auto server = TestServer::Start([&](const testing::RecordedRequest&) { return Answer{c.status, c.body}; });
    // No path suffix here, so the request goes to the server root.
    global::SetEndpoint(global::SENTINEL_HOST, "prod", server->URL());
    auto version = manager_.GetAssetVersion(support::Context::Background(), "java-runner");
    ASSERT_FALSE(version.ok()) << c.status << " " << c.body;
    const errs::Err* err = errs::AsErr(version.err());
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->Code, c.code) << c.body;
    EXPECT_EQ(err->Extras, c.extras) << c.body;
    // HTTP response errors carry the status in their message; decode errors are only pinned by
    // their fixed prefix, the rest being the JSON reader's text.
    if (std::string(c.code) == "ERR::HTTP::RESP") {
      EXPECT_EQ(err->Message, "non-20x status code " + std::to_string(c.status));
    } else {
      EXPECT_EQ(err->Message.rfind("Unable to Decode encoded JSON value. ", 0), 0u) << err->Message;
    }
  }
}

TEST_F(AssetManagerTest, MissingEnvironmentAndDeadHostAreCodedErrors) {
  // An environment that has no sentinel endpoint is refused with ERR::INV::ENV before any request
  // is made.
  cfg_.Env = "nosuch";
  auto version = manager_.GetAssetVersion(support::Context::Background(), "cli");
  ASSERT_FALSE(version.ok());
  EXPECT_TRUE(errs::HasCode(version.err(), "ERR::INV::ENV"));

  cfg_.Env = "prod";
  // A space inside the host makes the URL unparsable, which gives ERR::URL::PAR and a message
  // starting "Unable to parse url. ".
  global::SetEndpoint(global::SENTINEL_HOST, "prod", "http://bad host");
  version = manager_.GetAssetVersion(support::Context::Background(), "cli");
  ASSERT_FALSE(version.ok());
  EXPECT_TRUE(errs::HasCode(version.err(), "ERR::URL::PAR")) << version.err().Error();
  EXPECT_EQ(errs::AsErr(version.err())->Message.rfind("Unable to parse url. ", 0), 0u) << version.err().Error();

  // A port of the test's own that nothing listens on.
  testing::PortHolder dead(/*listen=*/false);
  // A zero port means the holder got no port; the test stops there instead of dialing port 0.
  ASSERT_NE(dead.port(), 0);
  const std::string deadURL = dead.URL();
  // Env is set again although it is already "prod", so this part does not rest on the step above.
  cfg_.Env = "prod";
  global::SetEndpoint(global::SENTINEL_HOST, "prod", deadURL);
  version = manager_.GetAssetVersion(support::Context::Background(), "cli");
  ASSERT_FALSE(version.ok());
  const errs::Err* err = errs::AsErr(version.err());
  ASSERT_NE(err, nullptr);
  // This code is written with single colons, unlike the codes above; the message names the host
  // key, the URL and the environment, and ends in a space.
  EXPECT_EQ(err->Code, "ERR:HTTP:HOST");
  EXPECT_EQ(err->Message, "Facing problem in connecting with SENTINEL_HOST :: " + deadURL + " - prod ");
}

// A bound that is not a version is the service's text: it is kept as it
// came, the check of a version against the range finds it not valid (the run
// goes on with the notice), and it is never refused as a decode error.
TEST_F(AssetManagerTest, BoundsThatAreNoVersionsAreKeptAndJudgedNotValid) {
  // Each 200 body paired with the Max the record must hold byte for byte: a path-like text, a text
  // with control characters taken from JSON escapes, and a good max beside a min that is not a
  // version.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"min": "0.1.0", "max": "../../../../etc/x?"})", "../../../../etc/x?"},
      {"{\"max\": \"\\u001b]0;owned\\u0007\\u001b[2J1.0\"}", "\x1b]0;owned\a\x1b[2J1.0"},
      {R"({"min": "one", "max": "2.0.0"})", "2.0.0"},
  };
  for (const auto& [body, max] : cases) {
    auto server = TestServer::Start([&](const testing::RecordedRequest&) { return Answer{200, body}; });
    global::SetEndpoint(global::SENTINEL_HOST, "prod", server->URL());
    auto version = manager_.GetAssetVersion(support::Context::Background(), "cli");
    ASSERT_TRUE(version.ok()) << body << ": " << version.err().Error();
    EXPECT_EQ(version->Max, max) << body;
    // With checkMin true both bounds are read, so one unreadable bound makes the call return an
    // error instead of a verdict.
    EXPECT_FALSE(manager_.IsVersionValid(*version, "1.0.0", true).ok()) << body;
  }
  // An absent bound is no fault, and an asset name stays one path segment.
  auto server = TestServer::Start([](const testing::RecordedRequest&) { return Answer{200, R"({"max": "v2.0.0"})"}; });
  global::SetEndpoint(global::SENTINEL_HOST, "prod", server->URL());
  // The name holds a slash, a question mark and an equals sign, which must not add a path level or
  // a query.
  auto version = manager_.GetAssetVersion(support::Context::Background(), "../x?y=1");
  ASSERT_TRUE(version.ok()) << version.err().Error();
  // target is the raw request target, so the encoding shows: / becomes %2F, ? becomes %3F and =
  // becomes %3D.
  EXPECT_EQ(server->Requests().back().target, "/v1.0/asset-version/..%2Fx%3Fy%3D1");
}

// One row of the IsVersionValid table: the range, the version to judge, whether min is read, and
// either the verdict or which of min, max or current failed to parse.
struct RangeCase {
  const char* min;
  const char* max;
  const char* current;
  bool checkMin;
  bool valid;
  const char* failed;  // which read failed, or nullptr
};

TEST_F(AssetManagerTest, IsVersionValidTable) {
  // A leading v and missing parts are accepted ("v1.3", "1.2"). A pre-release sorts below its
  // release: 1.2.0-rc.1 is under min 1.2.0, while 1.4.0-rc.1 is within max 1.4.0. Build metadata
  // does not lower a version. An empty text, a space at either end, four parts or a word fails the
  // read. The last row fails at max although min is junk too, so max is read first.
  const RangeCase cases[] = {
      // With an on-premises host: anywhere in [min, max].
      {"1.2.0", "1.4.0", "1.2.0", true, true, nullptr},
      {"1.2.0", "1.4.0", "1.4.0", true, true, nullptr},
      {"1.2.0", "1.4.0", "v1.3", true, true, nullptr},
      {"1.2.0", "1.4.0", "1.1.9", true, false, nullptr},
      {"1.2.0", "1.4.0", "1.4.1", true, false, nullptr},
      {"1.2", "1.4", "1.4.0", true, true, nullptr},
      {"1.2.0", "1.4.0", "1.4.0-rc.1", true, true, nullptr},
      {"1.2.0", "1.4.0", "1.2.0-rc.1", true, false, nullptr},
      {"", "1.4.0", "1.3.0", true, false, "min"},
      {"1.2.0 ", "1.4.0", "1.3.0", true, false, "min"},
      // Without: current only when at least max; min is never read.
      {"", "0.2.260", "0.2.260", false, true, nullptr},
      {"junk", "0.2.260", "0.3.0", false, true, nullptr},
      {"", "0.2.260", "0.2.259", false, false, nullptr},
      {"", "1.0.0", "1.0.0-beta", false, false, nullptr},
      {"", "1.0.0", "1.0.0+build7", false, true, nullptr},
      {"", "v1", "1.0.0", false, true, nullptr},
      {"", "1.0.0", "latest", false, false, "current"},
      {"", "1.0.0", "1.2.3.4", false, false, "current"},
      {"", "1.0.0", " 1.0.0", false, false, "current"},
      {"", "latest", "latest", false, false, "current"},
      {"", "", "1.0.0", false, false, "max"},
      {"x", "2.0.0 beta", "1.0.0", true, false, "max"},
  };
  for (const auto& c : cases) {
    // Cleared for each row, so the single debug line checked below belongs to this row.
    logger_.Clear();
    // Name is left empty; only the two bounds take part in the check.
    core::Version range{"", c.min, c.max};
    auto valid = manager_.IsVersionValid(range, c.current, c.checkMin);
    std::string where =
        std::string(c.current) + " in [" + c.min + ", " + c.max + "] checkMin=" + (c.checkMin ? "1" : "0");
    if (c.failed) {
      ASSERT_FALSE(valid.ok()) << where;
      auto debug = logger_.Messages(lumber::Level::Debug);
      ASSERT_EQ(debug.size(), 1u) << where;
      // A failed read is both returned and logged once at debug level, naming the bound and
      // carrying the returned error's text.
      EXPECT_EQ(debug[0], "failed to validate " + std::string(c.failed) + " version " + valid.err().Error()) << where;
    } else {
      ASSERT_TRUE(valid.ok()) << where << ": " << valid.err().Error();
      EXPECT_EQ(*valid, c.valid) << where;
    }
  }
}

}  // namespace
}  // namespace quorvex::assetmanager
