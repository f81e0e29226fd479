// The tunnel start-up task against a scripted tunnel manager and job manager:
// which tunnels it asks for, what it writes into the job model, and what it
// logs, aborts, stops and reports on each way out.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "common/wait_until.h"
#include "common/recording_logger.h"
#include "common/same_error.h"
#include "foundation/config/config.h"
#include "foundation/errs/errs.h"
#include "foundation/lumber/lumber.h"
#include "foundation/terminal/terminal_helper.h"
#include "jobfile/models/zentrail_yaml_config.h"
#include "pipeline/abort_recorder.h"
#include "pipeline/core/pipeline_tunnel_startup.h"
#include "pipeline/jobmanager/job_manager.h"

namespace quorvex::core {
namespace {

using quorvex::testing::WaitUntil;
using Args = std::vector<std::string>;

// A tunnel manager that records its calls and answers as told.
class ScriptedTunnels final : public TunnelManager {
 public:
  // Counts each call under the lock and returns whatever downloadErr was set to; the named-tunnel
  // test reads downloads as 0 to show that named tunnels never download the binary.
  support::error DownloadBinary(const support::Context&) override {
    std::lock_guard lock(mu_);
    ++downloads;
    return downloadErr;
  }
  // Records the call, optionally closes the ready queue to signal readiness, then blocks until
  // EndStart sets finish or the run's context ends; an ended run takes precedence, so its context
  // error is returned instead of startErr.
  support::error StartTunnelInstances(const support::Context& ctx, int count, const std::string& name,
                                      const std::vector<std::string>& extraArgs,
                                      const std::shared_ptr<ReadyQueue>& ready) override {
    {
      std::lock_guard lock(mu_);
      starts.push_back({count, name, extraArgs});
    }
    // With closeReady false the ready queue stays open, so the task's wait can only end through
    // the error queue or the run's end; the failure cases rely on this and check that ready is
    // still not closed.
    if (closeReady) ready->Close();
    // Blocks like the real start until told to end or the run ends. The
    // wake-up is registered unlocked: it runs at once for an ended run.
    support::CancelRegistration wake = ctx.OnDone([this] {
      { std::lock_guard inner(mu_); }
      // Taking and dropping mu_ before notifying means the waiter is either before its predicate
      // check or already asleep, so the wake-up cannot fall between its check of ctx.Done() and
      // its wait.
      cv_.notify_all();
    });
    std::unique_lock lock(mu_);
    // The predicate re-checks both conditions, so a spurious wake-up keeps waiting and a
    // notification sent before the wait began is not lost.
    cv_.wait(lock, [&] { return finish || ctx.Done(); });
    return ctx.Done() ? ctx.Err() : startErr;
  }
  // Only counts calls; the wait group is not touched, so wg_ tracks only what the task itself
  // adds.
  void StopTunnelInstances(support::WaitGroup&) override {
    std::lock_guard lock(mu_);
    ++stops;
  }
  // Stores every name list it is asked about, in order, so tests can check which names were
  // validated and how often.
  support::error ValidateTunnelNames(const std::vector<std::string>& names,
                                     const models::ZentrailYamlConfig&) override {
    std::lock_guard lock(mu_);
    validated.push_back(names);
    return validateErr;
  }
  // Lets a blocked start return `err`.
  void EndStart(support::error err) {
    {
      std::lock_guard lock(mu_);
      startErr = std::move(err);
      finish = true;
    }
    // Notifies after releasing the lock so the woken start can take mu_ at once.
    cv_.notify_all();
  }
  // Read under the lock because the blocked start and the task run on other threads.
  int Stops() {
    std::lock_guard lock(mu_);
    return stops;
  }
  size_t Starts() {
    std::lock_guard lock(mu_);
    return starts.size();
  }

  struct StartCall {
    int count;
    std::string name;
    Args extraArgs;
  };
  // Set by a test before Start and returned as-is; a null error means success.
  support::error downloadErr, validateErr;
  // By default the start reports readiness at once, which lets RunTask return without an error.
  bool closeReady = true;
  int downloads = 0;
  std::vector<StartCall> starts;
  std::vector<Args> validated;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  // startErr and finish are written only by EndStart and read by the blocked start once finish is
  // true.
  support::error startErr;
  bool finish = false;
  int stops = 0;
};

using testing::AbortRecorder;

class TunnelStartupTest : public ::testing::Test {
 protected:
  // Asks for tunnels with a plain true and sets concurrency to 25, which at 10 tests per tunnel
  // gives 3 instances (25 / 10 rounded up).
  void SetUp() override {
    model_.Tunnel.SetValue(true);
    model_.Concurrency = 25;
  }
  void TearDown() override {
    // Releases a start that may still be blocked, then cancels the run, so no supervisor is left
    // waiting while the members are destroyed.
    tunnels_.EndStart(nullptr);
    runCancel_();
  }

  // Runs the task and waits for what it hands the pipeline.
  support::error RunTask(std::vector<std::string> names = {}) {
    startup_.Start(runCtx_, model_, std::move(names), errors_, ready_);
    // Returns null once ready is closed, otherwise the first error received or the run's end.
    return WaitForTunnels(runCtx_, logger_, ready_, errors_);
  }
  bool Logged(lumber::Level level, const std::string& text) {
    // Matches on a substring, so prefixes such as error codes in a message do not affect the
    // check.
    for (const auto& m : logger_.Messages(level)) {
      if (m.find(text) != std::string::npos) return true;
    }
    return false;
  }

  config::Config cfg_;
  testing::RecordingLogger logger_;
  terminal::TerminalHelper th_;
  ScriptedTunnels tunnels_;
  AbortRecorder jobs_;
  // Aborts go to jobs_ under the job ID "job-7", the only ID the abort checks expect.
  testing::AbortThrough aborter_{jobs_, "job-7"};
  support::WaitGroup wg_;
  // A cancellable run context; runCancel_ ends it in tests and in TearDown.
  std::pair<support::Context, support::CancelHandle> run_ = support::WithCancel(support::Context::Background());
  support::Context runCtx_ = run_.first;
  const support::CancelHandle& runCancel_ = run_.second;
  std::shared_ptr<ErrorQueue> errors_ = support::MakeChannel<support::error>();
  std::shared_ptr<ReadyQueue> ready_ = support::MakeChannel<TunnelsReady>();
  models::ZentrailYamlConfig model_;
  // Declared after every member it is built from, since members are constructed in declaration
  // order.
  TunnelStartup startup_{
      {.cfg = cfg_, .logger = logger_, .th = th_, .tunnels = tunnels_, .aborter = aborter_, .wg = wg_}};
};

TEST_F(TunnelStartupTest, OwnTunnelsRunUnderOneGeneratedNameWrittenIntoTheModel) {
  // A mixed list of text, bool and int, which the task turns into texts for the start call.
  model_.TunnelOpts["args"] = support::Value(support::Value::List{"--verbose", true, 3});
  ASSERT_FALSE(RunTask());
  ASSERT_EQ(tunnels_.downloads, 1);
  ASSERT_EQ(tunnels_.Starts(), 1u);
  const auto& start = tunnels_.starts[0];
  EXPECT_EQ(start.count, 3) << "25 tests, 10 per tunnel";
  // The generated name is 16 letters, checked character by character below.
  ASSERT_EQ(start.name.size(), 16u);
  for (char c : start.name) EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(c))) << start.name;
  EXPECT_EQ(start.extraArgs, (Args{"--verbose", "true", "3"}));
  // The generated name replaces the model's tunnel names, so later stages see the name actually
  // started.
  EXPECT_EQ(model_.TunnelNames, Args{start.name});
  EXPECT_EQ(model_.Tunnel.Type, "bool");
  EXPECT_FALSE(model_.Tunnel.GetBoolValue());
  // Tunnels the task starts itself are never validated.
  EXPECT_TRUE(tunnels_.validated.empty());
  EXPECT_TRUE(Logged(lumber::Level::Info, "Tunnel: ON"));
  EXPECT_TRUE(Logged(lumber::Level::Info, "Starting 3 tunnels instances"));
  // Said once the supervisor is on its way, which may be after readiness.
  EXPECT_TRUE(WaitUntil([&] { return Logged(lumber::Level::Info, "Tunnel started successfully"); }));

  // The supervisor counts among the pipeline's tasks until the start returns.
  EXPECT_FALSE(wg_.WaitFor(std::chrono::milliseconds(0)));
  // Lets the start return without an error, so the supervisor leaves the wait group and no abort
  // or stop follows.
  tunnels_.EndStart(nullptr);
  EXPECT_TRUE(wg_.WaitFor(quorvex::testing::kWaitPatience));
  EXPECT_TRUE(jobs_.Aborted().empty());
  EXPECT_EQ(tunnels_.Stops(), 0);
}

TEST_F(TunnelStartupTest, NamedTunnelsAreOnlyCheckedByTheirFirstName) {
  model_.TunnelNames = {"first", "second"};
  // Only the first name is passed to the task, so validation sees just "first", while the model
  // keeps both names.
  ASSERT_FALSE(RunTask({"first"}));
  EXPECT_EQ(tunnels_.validated, std::vector<Args>{{"first"}});
  EXPECT_EQ(model_.TunnelNames, (Args{"first", "second"}));
  EXPECT_FALSE(model_.Tunnel.GetBoolValue());
  EXPECT_EQ(model_.Tunnel.Type, "bool");
  // Named tunnels are expected to be running already: nothing is downloaded or started, and the
  // wait group is empty at once.
  EXPECT_EQ(tunnels_.downloads, 0);
  EXPECT_EQ(tunnels_.Starts(), 0u);
  EXPECT_TRUE(wg_.WaitFor(std::chrono::milliseconds(0)));

  // The check before the job exists asks for the same name.
  EXPECT_FALSE(startup_.ValidateNamedTunnels(model_));
  // The pre-job check validates the same single first name as the task did.
  EXPECT_EQ(tunnels_.validated.back(), Args{"first"});
}

TEST_F(TunnelStartupTest, NoTunnelWantedIsReadyAtOnce) {
  // Unset, false, and a value given as text all count as no tunnel wanted.
  const std::vector<models::ReferenceBool> kinds = {
      models::ReferenceBool{},
      models::ReferenceBool().SetValue(false),
      models::ReferenceBool().SetValue("$TUNNEL"),
  };
  for (const auto& tunnel : kinds) {
    // Each round needs a fresh ready queue because the previous round's queue was closed.
    ready_ = support::MakeChannel<TunnelsReady>();
    model_.Tunnel = tunnel;
    ASSERT_FALSE(RunTask());
    // Unlike the own-tunnel case, the model's Tunnel value is not rewritten.
    EXPECT_EQ(model_.Tunnel, tunnel) << "the model stays as it was";
  }
  EXPECT_FALSE(Logged(lumber::Level::Info, "Tunnel: ON"));
  EXPECT_EQ(tunnels_.downloads, 0);
  EXPECT_TRUE(tunnels_.validated.empty());
  EXPECT_FALSE(startup_.ValidateNamedTunnels(model_));
  EXPECT_TRUE(tunnels_.validated.empty());
}

TEST_F(TunnelStartupTest, UntrackedRunsRefuseTunnels) {
  // With job tracking off, the task refuses tunnels before any download.
  cfg_.NoTrackJob = true;
  support::error err = RunTask();
  EXPECT_TRUE(errs::HasCode(err, "ERR::TNL::SPRT"));
  EXPECT_TRUE(Logged(lumber::Level::Error, "Tunnel mode is not supported with no-track-job flag."));
  EXPECT_TRUE(Logged(lumber::Level::Error, "ERR::TUN::INT"));
  // The refusal calls stop once but aborts no job, since an untracked run has no job to abort.
  EXPECT_EQ(tunnels_.Stops(), 1);
  EXPECT_EQ(tunnels_.downloads, 0);
  EXPECT_TRUE(jobs_.Aborted().empty());
}

TEST_F(TunnelStartupTest, EachFailureAbortsTheJobAndIsReported) {
  struct Case {
    const char* name;
    std::function<void(ScriptedTunnels&, models::ZentrailYamlConfig&)> arrange;
    support::error reported;
    const char* logged;  // "" for nothing of the task's own
    int stops;
  };
  // The validation error is built with the ERR::TUN::RUN helper so it can be compared as the same
  // error.
  const support::error down = errs::ErrTunRun("tunnel with name: first not found running");
  const support::error busy = support::New("open QZ: text file busy");
  const support::error noBinary = support::New("no binary");
  const support::error failed = support::New("failed to start tunnel instances");
  const Case cases[] = {
      {"named tunnel down",
       [&](ScriptedTunnels& t, models::ZentrailYamlConfig& m) {
         m.TunnelNames = {"first"};
         t.validateErr = down;
       },
       down, "Error validating tunnel data", 1},
      {"download failed", [&](ScriptedTunnels& t, models::ZentrailYamlConfig&) { t.downloadErr = noBinary; }, noBinary,
       "Unable to download tunnel binary", 1},
      {"binary busy", [&](ScriptedTunnels& t, models::ZentrailYamlConfig&) { t.downloadErr = busy; }, busy,
       "Tunnel binary is already running. Please stop it first", 1},
      // Instances that fail once started are left to the pipeline's stop.
      {"start failed", [&](ScriptedTunnels& t, models::ZentrailYamlConfig&) { t.EndStart(failed); }, failed, "", 0},
  };
  // Every case builds its own tunnels, logger, wait group and queues, so counts and logs never
  // carry over between cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedTunnels tunnels;
    tunnels.closeReady = false;
    AbortRecorder jobs;
    testing::AbortThrough aborter(jobs, "job-7");
    testing::RecordingLogger logger;
    support::WaitGroup wg;
    models::ZentrailYamlConfig model;
    model.Tunnel.SetValue(true);
    // The case prepares its failure before Start; for "start failed" this means EndStart is called
    // before the start blocks, so it returns at once.
    c.arrange(tunnels, model);
    auto errors = support::MakeChannel<support::error>();
    auto ready = support::MakeChannel<TunnelsReady>();
    TunnelStartup startup({.cfg = cfg_, .logger = logger, .th = th_, .tunnels = tunnels, .aborter = aborter, .wg = wg});
    // The same as RunTask: only the first model name, or none, is handed to the task.
    startup.Start(runCtx_, model, model.TunnelNames.empty() ? Args{} : Args{model.TunnelNames[0]}, errors, ready);
    support::error err = WaitForTunnels(runCtx_, logger, ready, errors);
    EXPECT_TRUE(testing::SameError(err, c.reported)) << err.Error();
    EXPECT_EQ(jobs.Aborted(), Args{"job-7"});
    // Failures before the start stop the instances once; a start that fails itself is left to the
    // pipeline's stop.
    EXPECT_EQ(tunnels.Stops(), c.stops);
    EXPECT_FALSE(ready->Closed());
    auto errorsLogged = logger.Messages(lumber::Level::Error);
    // An empty logged text skips this check.
    if (*c.logged) {
      bool found = false;
      for (const auto& m : errorsLogged) found |= m.find(c.logged) != std::string::npos;
      EXPECT_TRUE(found) << c.logged;
    }
    // The pipeline's wait logs what it received.
    ASSERT_FALSE(errorsLogged.empty());
    // The last error line comes from WaitForTunnels, which prefixes the received error with
    // "ERR::TUN::INT     Err occurred: ".
    EXPECT_NE(errorsLogged.back().find("ERR::TUN::INT     Err occurred: " + c.reported.Error()), std::string::npos)
        << errorsLogged.back();
    EXPECT_TRUE(wg.WaitFor(quorvex::testing::kWaitPatience));
  }
}

// The abort's fate is the run's abort's to say; the tunnels' failure is
// what the run hears of.
TEST_F(TunnelStartupTest, AFailedAbortChangesNothingReported) {
  // An abort that fails is swallowed: the caller still receives the download error.
  jobs_.abortErr = support::New("abort refused");
  tunnels_.downloadErr = support::New("no binary");
  EXPECT_EQ(RunTask().Error(), "no binary");
  EXPECT_TRUE(Logged(lumber::Level::Debug, "Aborting job!"));
  EXPECT_EQ(jobs_.Aborted(), Args{"job-7"});
}

TEST_F(TunnelStartupTest, TunnelsEndedWithTheRunReportNothing) {
  ASSERT_FALSE(RunTask());
  // Cancelling the run makes the blocked start return the context error, which is treated as a
  // normal end: nothing is aborted or queued.
  runCancel_();
  EXPECT_TRUE(wg_.WaitFor(quorvex::testing::kWaitPatience));
  EXPECT_TRUE(jobs_.Aborted().empty());
  EXPECT_FALSE(errors_->TryReceive());
}

TEST_F(TunnelStartupTest, TheWaitEndsWithTheRun) {
  tunnels_.closeReady = false;
  startup_.Start(runCtx_, model_, {}, errors_, ready_);
  // Waits until the start is blocked, with ready still open, before the run is cancelled.
  ASSERT_TRUE(WaitUntil([&] { return tunnels_.Starts() == 1; }));
  runCancel_();
  support::error err = WaitForTunnels(runCtx_, logger_, ready_, errors_);
  // The wait returns the run's cancellation, since neither queue ever delivers.
  EXPECT_TRUE(support::Is(err, support::Canceled));
}

TEST(TunnelArgs, ItemsBecomeTextsAndTheRestIsWarnedAbout) {
  struct Case {
    support::Value args;
    Args want;
    std::string warning;  // "" for none
  };
  using List = support::Value::List;
  // One unusable item, the 1.5, is dropped while the others are kept, and the warning prints the
  // whole list; a non-list value yields no arguments and a warning; a missing or empty list yields
  // nothing and no warning.
  const Case cases[] = {
      {support::Value(List{"--verbose", true, 3}), {"--verbose", "true", "3"}, ""},
      {support::Value(List{"--a", 1.5, false}),
       {"--a", "false"},
       "Invalid tunnel args: [--a 1.5 false]. Ignoring this"},
      {support::Value(List{support::Value(), support::Value(List{"x"}), support::Value(support::Value::Map{})}),
       {},
       "Invalid tunnel args: [<nil> [x] map[]]. Ignoring this"},
      {support::Value(List{}), {}, ""},
      {support::Value(), {}, ""},
      {support::Value("--verbose"), {}, "Invalid tunnel args: --verbose. Ignoring this"},
  };
  for (const auto& c : cases) {
    testing::RecordingLogger logger;
    std::map<std::string, support::Value> opts{{"args", c.args}};
    EXPECT_EQ(getTunnelArgs(opts, logger), c.want) << c.args.String();
    auto warnings = logger.Messages(lumber::Level::Warn);
    if (c.warning.empty()) {
      EXPECT_TRUE(warnings.empty()) << c.args.String();
    } else {
      ASSERT_FALSE(warnings.empty()) << c.args.String();
      EXPECT_EQ(warnings[0], c.warning);
    }
  }
  testing::RecordingLogger logger;
  // Options without an "args" key give an empty list.
  EXPECT_TRUE(getTunnelArgs({}, logger).empty());
}

TEST(TunnelCount, TestsPerTunnelGivenAsTextIsIgnored) {
  models::ZentrailYamlConfig model;
  model.Concurrency = 25;
  model.TunnelOpts["testsPerTunnel"] = support::Value("5");
  // "5" given as text is ignored, so the default 10 per tunnel applies: 25 / 10 rounded up is 3;
  // given as the number 5: 25 / 5 = 5.
  EXPECT_EQ(model.GetTunnelCount(model.GetTestsPerTunnel()), 3);
  model.TunnelOpts["testsPerTunnel"] = support::Value(5);
  EXPECT_EQ(model.GetTunnelCount(model.GetTestsPerTunnel()), 5);
}

}  // namespace
}  // namespace quorvex::core
