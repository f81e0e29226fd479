// The feature flags the service names for the account join the process's set.
#include "foundation/featureflags/featureflags.h"

#include <gtest/gtest.h>

#include "common/account_config.h"
#include "common/built_in_endpoints.h"
#include "common/enabled_features.h"
#include "common/http_test_server.h"
#include "common/quick_clients.h"
#include "foundation/config/config.h"
#include "foundation/errs/errs.h"
#include "foundation/global/global.h"
#include "foundation/requests/requests.h"

namespace quorvex::featureflags {
namespace {

using testing::JsonAnswer;
using testing::RecordedRequest;
using testing::ScriptedAnswer;
using testing::TestServer;

// Puts the feature set and the endpoint tables back as they were.
class FeatureFlagsTest : public ::testing::Test {
 protected:
  // Cleared so a feature left in the process-wide set by another test cannot satisfy a Has check.
  void SetUp() override { testing::ClearEnabledFeatures(); }
  void TearDown() override {
    testing::ClearEnabledFeatures();
    // The endpoints are restored because each test points the sentinel at a local server.
    testing::RestoreBuiltInEndpoints();
  }

  config::Config cfg_ = testing::AccountConfig();
  testing::QuickClients clients_;
  // Must stay declared after clients_, because members are built in declaration order.
  requests::HTTPRequester requester_{{.clients = clients_}};
};

TEST_F(FeatureFlagsTest, ServiceFlagsJoinTheSet) {
  auto server = TestServer::Start([](const RecordedRequest&) {
    // The member names are capitalised, unlike "data" in the failure cases, and both flags must
    // still be added, while "DATA" must not become a feature.
    return JsonAnswer(200, R"({"Status": "success", "DATA": ["enable-sse-cli", "is_matrix_enabled"]})");
  });
  // Because of the /sentinel prefix, the path checked below is that prefix plus
  // /v1.0/featureflags.
  global::SetEndpoint(global::SENTINEL_HOST, "prod", server->URL() + "/sentinel");
  // Added first to show that the service's flags join the set and do not replace it.
  EnabledFeatures.Add("from-flag");

  ASSERT_FALSE(GetFeatureFlags(support::Context::Background(), cfg_, requester_));
  for (const char* name : {"enable-sse-cli", "from-flag", "is_matrix_enabled"}) {
    EXPECT_TRUE(EnabledFeatures.Has(name)) << name;
  }
  EXPECT_FALSE(EnabledFeatures.Has("DATA"));
  auto seen = server->Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].path, "/sentinel/v1.0/featureflags");
  EXPECT_EQ(seen[0].Header("Authorization"), "Basic dTpr");
}

TEST_F(FeatureFlagsTest, FailuresLeaveTheSetAlone) {
  struct Case {
    int status;
    const char* body;
    bool notFound;  // the sentinel "not found"
  };
  // Each case must fail: 404, 401, a body that isn't JSON, a string data member, an array with a
  // non-string, and a top-level array. Only 404 maps to ErrResourceNotFound.
  const Case cases[] = {
      {404, R"({"message": "no"})", true},           {401, R"({"message": "no"})", false},  {200, "not json", false},
      {200, R"({"data": "enable-sse-cli"})", false}, {200, R"({"data": ["a", 5]})", false}, {200, R"([])", false},
  };
  for (const auto& c : cases) {
    auto server = TestServer::Start([&](const RecordedRequest&) { return JsonAnswer(c.status, c.body); });
    global::SetEndpoint(global::SENTINEL_HOST, "prod", server->URL());
    support::error err = GetFeatureFlags(support::Context::Background(), cfg_, requester_);
    ASSERT_TRUE(err) << c.body;
    EXPECT_EQ(support::Is(err, errs::ErrResourceNotFound), c.notFound) << c.body << ": " << err.Error();
    // The ["a", 5] case shows there is no partial add.
    for (const char* name : {"enable-sse-cli", "a"}) EXPECT_FALSE(EnabledFeatures.Has(name)) << c.body;
  }
  // An answer with neither member is no failure.
  auto server = TestServer::Start([](const RecordedRequest&) { return JsonAnswer(200, "{}"); });
  global::SetEndpoint(global::SENTINEL_HOST, "prod", server->URL());
  EXPECT_FALSE(GetFeatureFlags(support::Context::Background(), cfg_, requester_));
}

}  // namespace
}  // namespace quorvex::featureflags
