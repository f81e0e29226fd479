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
  XkqManager manager_{{.cfg = cfg_, .logger = logger_, .clients = clients_}};
};

TEST_F(XkqManagerTest, PostsOneEventWithItsMembersInByteOrderAndTheAccount) {
  Send();
  auto posts = fake_->Requests("POST");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].path, "/orchestrator/v1.0/xkq/event");
  EXPECT_EQ(posts[0].body, R"({"event_type":"JOB_CREATED","jobId":"j1","username":"u1"})");
  EXPECT_EQ(posts[0].Header("Authorization"), "Basic dTE6azE=");  // u1:k1
  EXPECT_EQ(posts[0].Header("Content-Type"), "application/json");
  EXPECT_TRUE(logger_.Entries().empty());
}

TEST_F(XkqManagerTest, EveryFailureIsSilent) {
  // A refusing answer: retried as the four-retry client does, then dropped.
  ASSERT_TRUE(fake_->AddRules(R"({"method":"POST","path":"*/xkq/event","responses":[{"status":503}]})"));
  Send();
  EXPECT_EQ(fake_->Requests("POST").size(), 5u);
  EXPECT_EQ(waits_.size(), 4u);

  // No orchestrator at the address, and no orchestrator for the environment.
  global::SetEndpoint(global::ORCHESTRATOR_HOST, "prod", "http://127.0.0.1:1");
  Send();
  cfg_.Env = "nowhere";
  Send();
  EXPECT_TRUE(logger_.Entries().empty());
}

}  // namespace
}  // namespace quorvex::xkqmanager
