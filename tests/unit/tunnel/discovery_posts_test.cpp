// Discovery with a framework end to end on this machine: the discovery
// command's runner posts what it finds to the run-time API server over HTTP,
// and the discovery runner gathers it from the server's queue.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "common/scoped_env.h"
#include "common/recording_logger.h"
#include "common/test_paths.h"
#include "common/wait_until.h"
#include "discovery/testdiscoverer/testdiscoverer.h"
#include "foundation/config/config.h"
#include "foundation/errs/errs.h"
#include "foundation/execute/runner.h"
#include "foundation/lumber/lumber.h"
#include "foundation/terminal/terminal_helper.h"
#include "jobfile/models/zentrail_yaml_config.h"
#include "platform/local_port.h"
#include "platform/network.h"
#include "platform/process.h"
#include "support/channel.h"
#include "tunnel/apiserver/apiserver.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Tests = std::vector<std::string>;

class NoStages final : public core::StageCounter {
 public:
  int CompletedStageCount() const override { return 0; }
};

class DiscoveryPostsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (platform::FindExecutable("curl").empty()) GTEST_SKIP() << "curl is not installed";
    auto port = platform::FreeLocalPort();
    ASSERT_TRUE(port.ok());
    cfg_.APIServerPort = *port;
    cfg_.TargetDirectory =
        (fs::path(quorvex::testing::SourceDir()) / "tests" / "fixtures" / "projects" / "discovery").string();
    server_ = std::make_unique<apiserver::apiServer>(
        apiserver::apiServer::Deps{.cfg = cfg_, .logger = logger_, .jobID = jobID_, .stages = stages_});
    discoverer_ = std::make_unique<testdiscoverer::testDiscoverer>(
        // The posts were answered before the runner ended, but the server
        // hands them over on a thread of its own: the window is for that
        // thread to be scheduled on a busy machine, many times what it takes.
        testdiscoverer::testDiscoverer::Deps{
            .cfg = cfg_, .logger = logger_, .th = th_, .runner = runner_, .idleWindow = 3s});
    queue_ = support::MakeChannel<models::DiscoveryRequest>();
    std::tie(ctx_, cancel_) = support::WithCancel(support::Context::Background());
    task_ = std::thread([this] { served_ = server_->StartAPIServer(ctx_, queue_, model_, {}); });
    ASSERT_TRUE(testing::WaitUntil([&] { return platform::LoopbackPortAnswers(cfg_.APIServerPort, 50ms); }));
    model_.Framework.Name = "maven/testng";
  }

  void TearDown() override {
    if (!task_.joinable()) return;
    cancel_();
    task_.join();
    EXPECT_FALSE(served_) << served_.Error();
  }

  core::FrameworkDiscovery Discover(const execute::Command& command) {
    return discoverer_->DiscoverWithFramework(support::Context::Background(), model_, command, queue_);
  }

  testing::ScopedEnv endpoint_{"ENDPOINT_POST_TEST_LIST", std::nullopt};
  testing::ScopedEnv ci_{"CI", "true"};
  config::Config cfg_;
  testing::RecordingLogger logger_;
  terminal::TerminalHelper th_;
  execute::SystemRunner runner_;
  core::JobIDCell jobID_;
  NoStages stages_;
  models::ZentrailYamlConfig model_;
  std::unique_ptr<apiserver::apiServer> server_;
  std::unique_ptr<testdiscoverer::testDiscoverer> discoverer_;
  std::shared_ptr<core::DiscoveryQueue> queue_;
  support::Context ctx_;
  decltype(support::WithCancel(support::Context()).second) cancel_;  // cancels ctx_
  std::thread task_;
  support::error served_;
};

TEST_F(DiscoveryPostsTest, TheRunnersPostsBecomeTheTestsAndTheMap) {
  auto found = Discover(execute::CommandLine{.line = "./post-tests.sh"});
  EXPECT_FALSE(found.err) << found.err.Error();
  EXPECT_EQ(found.tests, (Tests{"t1", "t2", "t3"}));
  ASSERT_TRUE(found.resultMap.has_value());
  EXPECT_EQ(*found.resultMap, (models::TextListMap{{"first", {"f"}}, {"k", {"y"}}}));
  EXPECT_TRUE(model_.Framework.IsTestNGXMLSuite);
}

TEST_F(DiscoveryPostsTest, ARunnerThatFailsAfterPostingKeepsItsTests) {
  auto found = Discover(execute::Program{.path = "./post-tests.sh", .args = {"5"}});
  ASSERT_TRUE(found.err);
  const errs::Err* coded = errs::AsErr(found.err);
  ASSERT_NE(coded, nullptr);
  EXPECT_EQ(coded->Code, "ERR::TSK::DSC");
  EXPECT_EQ(coded->Message, "Unable to run test discoverer exit status 5");
  EXPECT_EQ(found.tests, (Tests{"t1", "t2", "t3"}));
}

}  // namespace
}  // namespace quorvex
