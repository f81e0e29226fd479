// The pipeline's tunnel start-up task with the real tunnel manager and job
// manager against the fake service and its fake tunnel binary: what the run
// asks of the service, what the instances are run with, when the pipeline may
// send the project, what the processed job file carries, and that nothing is
// left running.
#include "pipeline/core/pipeline_tunnel_startup.h"

#include <gtest/gtest.h>

#include "foundation/errs/errs.h"
#include "foundation/terminal/terminal_helper.h"
#include "jobfile/models/yaml_schema.h"
#include "pipeline/abort_recorder.h"
#include "pipeline/jobmanager/api_job_manager.h"
#include "support/yaml_codec.h"
#include "tunnelmanager_test_support.h"

namespace quorvex::tunneltest {
namespace {

using Args = std::vector<std::string>;

class TunnelStartupFlowTest : public TunnelFixture {
 protected:
  static constexpr const char* kAccountAndJob =
      R"({"accounts": [{"user": "u", "key": "secret-key"}], "jobs": [{"job": {"id": "job-7", "status": "running"}}]})";

  void SetUp() override {
    TunnelFixture::SetUp();
    ASSERT_TRUE(fake_->AddService(kAccountAndJob));
  }

  // Back to how a test starts, for the next case of a table: the fake with
  // only the account and the job, fresh queues and an empty job model.
  void NextCase() {
    ASSERT_TRUE(fake_->Reset());
    ASSERT_TRUE(fake_->AddService(kAccountAndJob));
    errors_ = support::MakeChannel<support::error>();
    ready_ = support::MakeChannel<core::TunnelsReady>();
    model_ = {};
  }
  void TearDown() override {
    runCancel_();
    startup_.reset();
    manager_.reset();
    ExpectNoInstanceLeft();
    TunnelFixture::TearDown();
  }

  // The job model of a job file, as the loader hands it over.
  void Load(const std::string& yaml) { ASSERT_FALSE(support::FromYaml(yaml, model_)); }

  void Build(const std::function<void(TunnelManager::Deps&)>& tweak = nullptr) {
    startup_.reset();
    auto deps = Deps();
    if (tweak) tweak(deps);
    manager_ = tunnelmanager::NewTunnelManager(managerCtx_, deps);
    startup_ = std::make_unique<core::TunnelStartup>(core::TunnelStartup::Deps{
        .cfg = cfg_, .logger = logger_, .th = th_, .tunnels = *manager_, .aborter = aborter_, .wg = wg_});
  }
  // The task started as the pipeline starts it, and the pipeline's wait.
  void StartTask() {
    startup_->Start(runCtx_, model_, model_.TunnelNames.empty() ? Args{} : Args{model_.TunnelNames[0]}, errors_,
                    ready_);
    wait_ =
        std::make_unique<BackgroundStart>([this] { return core::WaitForTunnels(runCtx_, logger_, ready_, errors_); });
  }
  size_t Aborts() { return fake_->Requests("PUT", "*/v1.0/abort/job-7").size(); }
  // The pipeline's stop on its way out, and its wait for its tasks.
  void StopAsThePipelineDoes() {
    manager_->StopTunnelInstances(wg_);
    EXPECT_TRUE(wg_.WaitFor(quorvex::testing::kWaitPatience));
  }

  std::pair<support::Context, support::CancelHandle> managerScope_ =
      support::WithCancel(support::Context::Background());
  support::Context managerCtx_ = managerScope_.first;
  std::pair<support::Context, support::CancelHandle> run_ = support::WithCancel(support::Context::Background());
  support::Context runCtx_ = run_.first;
  const support::CancelHandle& runCancel_ = run_.second;
  terminal::TerminalHelper th_;
  jobmanager::jobAPIManager jobs_{{.cfg = cfg_, .logger = logger_, .th = th_, .requester = requester_}};
  quorvex::testing::AbortThrough aborter_{jobs_, "job-7"};
  support::WaitGroup wg_;
  std::shared_ptr<core::ErrorQueue> errors_ = support::MakeChannel<support::error>();
  std::shared_ptr<core::ReadyQueue> ready_ = support::MakeChannel<core::TunnelsReady>();
  models::ZentrailYamlConfig model_;
  std::unique_ptr<TunnelManager> manager_;
  std::unique_ptr<core::TunnelStartup> startup_;
  std::unique_ptr<BackgroundStart> wait_;
};

TEST_F(TunnelStartupFlowTest, OwnTunnelsAreReadyBeforeTheProjectGoesAndStopWithTheRun) {
  Load(R"(
version: "0.2"
user: u
key: secret-key
tunnel: true
concurrency: 15
tunnelOpts:
  testsPerTunnel: 10
  args: ["--proxy-host  proxy.local", true]
)");
  ServeBinary("{}", R"("hold_ready": [1, 2])");
  Build();
  StartTask();

  // Both instances run, but the pipeline may not go on before each reported.
  ASSERT_TRUE(WaitUntil([&] { return HasEvent(1, "serving") && HasEvent(2, "serving"); }));
  TriggerReady(1);
  ASSERT_TRUE(WaitUntil([&] { return !Logged(lumber::Level::Debug, "Running new tunnel instance").empty(); }));
  EXPECT_FALSE(wait_->Returned());
  TriggerReady(2);
  ASSERT_FALSE(wait_->Result());
  EXPECT_EQ(Logged(lumber::Level::Debug, "Running new tunnel instance").size(), 2u);

  // The binary came verified from the download table.
  EXPECT_EQ(fake_->Requests("GET", DownloadPath()).size(), 1u);
  EXPECT_EQ(fake_->Requests("GET", DownloadPath() + ".sha256").size(), 1u);

  // One generated name, in the processed job file with `tunnel` off.
  ASSERT_EQ(model_.TunnelNames.size(), 1u);
  const std::string name = model_.TunnelNames[0];
  EXPECT_EQ(name.size(), 16u);
  const std::string yaml = support::ToYaml(model_);
  EXPECT_NE(yaml.find("tunnel: \"false\"\n"), std::string::npos) << yaml;
  EXPECT_NE(yaml.find("tunnelNames:\n    - " + name + "\n"), std::string::npos) << yaml;

  auto runs = Invocations();
  ASSERT_EQ(runs.size(), 2u);
  for (const auto& args : runs) {
    ASSERT_EQ(args.size(), 20u) << ::testing::PrintToString(args);
    EXPECT_EQ(Args(args.begin(), args.begin() + 4), (Args{"--user", "u", "--key", "secret-key"}));
    EXPECT_EQ(Args(args.begin() + 6, args.begin() + 16),
              (Args{"--env", "zr-prod", "--tunnelName", name, "--retry-on-failure", "--load-balanced", "--proxy-host",
                    "", "proxy.local", "true"}));
  }

  StopAsThePipelineDoes();
  EXPECT_TRUE(HasEvent(1, "stop"));
  EXPECT_TRUE(HasEvent(2, "stop"));
  EXPECT_FALSE(errors_->TryReceive()) << "a run that stopped its tunnels hears nothing of them";
  EXPECT_EQ(Aborts(), 0u);
  ExpectKeyNeverLogged();
}

TEST_F(TunnelStartupFlowTest, ATamperedBinaryIsRefusedAndTheJobAborted) {
  Load("version: \"0.2\"\nuser: u\nkey: secret-key\ntunnel: true\n");
  ASSERT_TRUE(fake_->ServeFile(DownloadPath(), "#!/bin/sh\necho evil\n",
                               "0000000000000000000000000000000000000000000000000000000000000000  QZ\n"));
  Build();
  StartTask();
  support::error err = wait_->Result();
  ASSERT_TRUE(errs::HasCode(err, "ERR::TUN::VRF")) << err.Error();
  EXPECT_NE(err.Error().find("digest mismatch"), std::string::npos);
  EXPECT_FALSE(fs::exists(Binary()));
  EXPECT_EQ(Aborts(), 1u);
  EXPECT_TRUE(Invocations().empty());
  EXPECT_EQ(Logged(lumber::Level::Error, "Unable to download tunnel binary").size(), 1u);
}

TEST_F(TunnelStartupFlowTest, NamedTunnelsAreCheckedBeforeAndAfterTheJobIsCreated) {
  struct Case {
    const char* name;
    std::string running;       // the tunnel server's list before the job exists
    std::string runningAfter;  // and after
    bool before, after;        // whether each check passes
  };
  const Case cases[] = {
      {"running", R"(["mine"])", R"(["mine"])", true, true},
      {"not running", R"(["other"])", R"(["other"])", false, false},
      {"gone after job creation", R"(["mine"])", "null", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(NextCase());
    Load("version: \"0.2\"\nuser: u\nkey: secret-key\ntunnelNames: [mine, spare]\n");
    Build();

    ASSERT_TRUE(fake_->SetTunnelServer(R"({"running": )" + c.running + "}"));
    support::error first = startup_->ValidateNamedTunnels(model_);
    EXPECT_EQ(!first, c.before) << first.Error();
    if (first) {
      EXPECT_TRUE(errs::HasCode(first, "ERR::TUN::RUN")) << first.Error();
      EXPECT_EQ(Logged(lumber::Level::Error, "Error validating tunnel data").size(), 1u);
      EXPECT_EQ(Aborts(), 0u) << "no job exists yet";
      logger_.Clear();
      continue;  // the pipeline ends here, before the job exists
    }
    if (c.runningAfter == "null") {
      // The server's word for an account without running tunnels.
      ASSERT_TRUE(fake_->AddRules(
          R"({"method": "GET", "path": "/v1.0/org/tunnels", "responses": [{"body_b64": "bnVsbA=="}]})"));
    } else {
      ASSERT_TRUE(fake_->SetTunnelServer(R"({"running": )" + c.runningAfter + "}"));
    }
    StartTask();
    support::error second = wait_->Result();
    if (c.after) {
      EXPECT_FALSE(second) << second.Error();
      EXPECT_EQ(Aborts(), 0u);
    } else {
      const errs::Err* coded = errs::AsErr(second);
      ASSERT_NE(coded, nullptr) << second.Error();
      EXPECT_EQ(coded->Code, "ERR::TUN::RUN");
      EXPECT_EQ(coded->Message, "Tunnel not running. tunnel with name: mine not found running");
      EXPECT_EQ(Aborts(), 1u);
    }
    EXPECT_EQ(model_.TunnelNames, (Args{"mine", "spare"}));
    EXPECT_EQ(fake_->Requests("GET", DownloadPath()).size(), 0u);
    for (const auto& r : fake_->Requests("GET", "/v1.0/org/tunnels")) {
      EXPECT_EQ(r.Header("Authorization"), "Basic dTpzZWNyZXQta2V5");  // u:secret-key
    }
    startup_.reset();
    wait_.reset();
  }
}

TEST_F(TunnelStartupFlowTest, UntrackedRunsRefuseTunnelsBeforeAnythingIsSent) {
  cfg_.NoTrackJob = true;
  Load("version: \"0.2\"\nuser: u\nkey: secret-key\ntunnel: true\n");
  ServeBinary();
  Build();
  StartTask();
  support::error err = wait_->Result();
  EXPECT_TRUE(errs::HasCode(err, "ERR::TNL::SPRT"));
  EXPECT_NE(err.Error().find("Tunnel mode is not supported with no-track-job flag."), std::string::npos);
  EXPECT_TRUE(fake_->Requests().empty()) << "no download, no abort";
}

TEST_F(TunnelStartupFlowTest, InstancesThatDoNotComeUpFailTheRunWithTheirError) {
  // The failure comes by itself, so its case keeps the long readiness wait;
  // the time-out's instances never report, so a short wait cannot be beaten.
  struct Case {
    const char* name;
    std::string modes;
    std::chrono::milliseconds readiness;
    std::string error;
  };
  const Case cases[] = {
      {"half fail before readiness", R"({"2": "fail-before"})", std::chrono::minutes(5),
       "failed to start tunnel instances"},
      {"no readiness in time", R"({"1": "silent", "2": "silent"})", std::chrono::milliseconds(800),
       "timeout while waiting for tunnels to start"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(NextCase());
    Load("version: \"0.2\"\nuser: u\nkey: secret-key\ntunnel: true\nconcurrency: 20\n");
    ServeBinary(c.modes);
    Build([&c](TunnelManager::Deps& d) { d.readinessTimeout = c.readiness; });
    StartTask();
    support::error err = wait_->Result();
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Error(), c.error);
    EXPECT_EQ(Aborts(), 1u);
    EXPECT_FALSE(ready_->Closed());
    // The run ends: the pipeline stops the tunnels and waits for its tasks.
    StopAsThePipelineDoes();
    startup_.reset();
    manager_.reset();
    wait_.reset();
    ExpectNoInstanceLeft();
  }
}

}  // namespace
}  // namespace quorvex::tunneltest
