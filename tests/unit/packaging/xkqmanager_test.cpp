/*
 * Tests XkqManager's SendXkqEvent against a fake service. The fixture adds the u1/k1 account,
 * gives cfg_ the same credentials and points the prod orchestrator endpoint at the fake. TearDown
 * restores the built-in endpoints. QuickClients records each wait into waits_, so a test can count
 * the retries.
 */
#include "packaging/xkqmanager/xkqmanager.h"

#include <gtest/gtest.h>

#include "common/built_in_endpoints.h"
#include "common/fake_service_suite.h"
#include "common/quick_clients.h"
#include "common/recording_logger.h"
#include "foundation/config/config.h"
#include "foundation/global/global.h"
#include "foundation/lumber/lumber.h"

namespace quorvex::xkqmanager {
namespace {

class XkqManagerTest : public testing::FakeServiceSuite<> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake_->Reset());
    ASSERT_TRUE(fake_->AddService(R"({"accounts":[{"user":"u1","key":"k1"}]})"));
    cfg_.Env = "prod";
    cfg_.User = "u1";
    cfg_.Key = "k1";
    // The endpoint is global state, which is why TearDown restores the built-in endpoints after
    // every test.
    global::SetEndpoint(global::ORCHESTRATOR_HOST, "prod", fake_->URL() + "/orchestrator");
  }
  void TearDown() override { testing::RestoreBuiltInEndpoints(); }

  void Send() {
    manager_.SendXkqEvent(support::Context::Background(),
                          {{"username", "u1"}, {"jobId", "j1"}, {"event_type", "JOB_CREATED"}});
  }

  config::Config cfg_;
  testing::RecordingLogger logger_;
  std::vector<std::chrono::milliseconds> waits_;
  testing::QuickClients clients_{&waits_};
  // Members are built in declaration order, so manager_ is declared last: cfg_, logger_ and
  // clients_ must exist before it takes them.
  XkqManager manager_{{.cfg = cfg_, .logger = logger_, .clients = clients_}};
};

TEST_F(XkqManagerTest, PostsOneEventWithItsMembersInByteOrderAndTheAccount) {
  Send();
  auto posts = fake_->Requests("POST");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].path, "/orchestrator/v1.0/xkq/event");
  // The members are sorted by bytes ('e' < 'j' < 'u'), not in the order Send passes them.
  EXPECT_EQ(posts[0].body, R"({"event_type":"JOB_CREATED","jobId":"j1","username":"u1"})");
  EXPECT_EQ(posts[0].Header("Authorization"), "Basic dTE6azE=");  // u1:k1
  EXPECT_EQ(posts[0].Header("Content-Type"), "application/json");
  // A delivered event logs nothing at all.
  EXPECT_TRUE(logger_.Entries().empty());
}

// The service that answered has the event, whatever the status: it is never
// sent again, and its failure is logged once, as a warning, and goes no
// further. Only an event that never reached the service is tried again.
TEST_F(XkqManagerTest, AFailureIsLoggedOnceAsAWarningAndAnAnsweredEventIsNeverSentAgain) {
  struct Case {
    const char* what;
    const char* responses;  // the rule's answers; null: no orchestrator at the address
    size_t posts;
    size_t waits;
    const char* logged;  // in the one warning
  } cases[] = {
      {"a server error", R"([{"status": 500, "body": "down"}])", 1, 0, "500 Internal Server Error"},
      {"a gateway's time-out", R"([{"status": 504}])", 1, 0, "504 Gateway Timeout"},
      {"a refusal", R"([{"status": 401, "body": "no"}])", 1, 0, "refused: status 401"},
      {"a redirect refused", R"([{"status": 302, "headers": {"Location": "/elsewhere"}}])", 1, 0, "302"},
      {"no orchestrator", nullptr, 0, 4, "Unable to send the job-created notification"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(fake_->Reset());
    logger_.Clear();
    waits_.clear();
    if (c.responses) {
      // Each case sets the endpoint again, so no case depends on where an earlier one left it.
      global::SetEndpoint(global::ORCHESTRATOR_HOST, "prod", fake_->URL() + "/orchestrator");
      // The glob rule answers any path ending in /xkq/event, with the case's responses spliced in
      // as its answers.
      ASSERT_TRUE(fake_->AddRules(std::string(R"({"method":"POST","path":"*/xkq/event","match":"glob","responses":)") +
                                  c.responses + "}"));
    } else {
      // Nothing is expected to listen on port 1, so the event never reaches a service, and the
      // four recorded waits are its retries.
      global::SetEndpoint(global::ORCHESTRATOR_HOST, "prod", "http://127.0.0.1:1");
    }
    Send();
    EXPECT_EQ(fake_->Requests("POST").size(), c.posts);
    EXPECT_EQ(waits_.size(), c.waits);
    const auto warnings = logger_.Messages(lumber::Level::Warn);
    // There must be exactly one warning and no other log entry, so the failure is reported once
    // and goes no further.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find(c.logged), std::string::npos) << warnings[0];
    EXPECT_EQ(logger_.Entries().size(), 1u);
  }
}

}  // namespace
}  // namespace quorvex::xkqmanager
