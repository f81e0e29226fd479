// A whole run of the pipeline against fakes of every manager: the order of
// the calls, what each failure logs and returns, the untracked run, and the
// rules of the run's end (side tasks, tunnels, the run's wait group).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "common/enabled_features.h"
#include "common/recording_logger.h"
#include "common/scoped_env.h"
#include "common/system_forms.h"
#include "common/wait_until.h"
#include "foundation/config/config.h"
#include "foundation/configmanager/org_preferences.h"
#include "foundation/errs/errs.h"
#include "foundation/execute/runner.h"
#include "foundation/featureflags/featureflags.h"
#include "foundation/lumber/lumber.h"
#include "foundation/terminal/terminal_helper.h"
#include "pipeline/core/job_result.h"
#include "pipeline_fakes.h"
#include "platform/staged_files.h"
#include "platform/system.h"

namespace quorvex::core {
namespace {

using namespace std::chrono_literals;
using Calls = std::vector<std::string>;
using quorvex::testing::ScopedEnv;

// One shared error value, so support::Is can tell that the run returned the failing step's own
// error rather than a wrapped one.
const support::error kBoom = support::New("boom");

// Local steps run through the system's shell: sh, or cmd.exe on Windows.
// A command that succeeds only where the run's variables are set, and one
// that makes a file.
const std::string kSeesTheRunsVariables =
    testing::kWindows ? R"((if defined DAY if defined REPO_NAME if "%TRIGGER_BY%"=="QV-CLI" exit 0) & exit 1)"
                      : "test -n \"$DAY\" && test \"$TRIGGER_BY\" = QV-CLI && test -n \"$REPO_NAME\"";
// On Windows the path is quoted. On POSIX it is passed as it is.
std::string Touch(const std::filesystem::path& file) {
  return testing::kWindows ? "type nul > \"" + file.string() + "\"" : "touch " + file.string();
}

// Members are built in declaration order, so journal_, job_ and interruptible_ exist before the
// fakes that hold references to them. pipeline_ is declared last, so it is destroyed first, while
// everything it was given still exists.
class PipelineTest : public ::testing::Test {
 public:
  void SetUp() override {
    testing::ClearEnabledFeatures();
    // The directory name joins the fixture's address and the test's name, so tests running side by
    // side or repeated never share a folder.
    dir_ = std::filesystem::path(::testing::TempDir()) /
           ("pipeline-" + std::to_string(reinterpret_cast<uintptr_t>(this)) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    cfg_.TargetDirectory = dir_.string();
    // These defaults give a complete run: version "0.1", concurrency 1, and a creation answer with
    // job "job-1".
    loader_.model.Version = "0.1";
    loader_.model.Concurrency = 1;
    reception_.answer.JobID = "job-1";
    reception_.answer.BlobName = "blob";
    reception_.answer.RawYaml = "raw-link";
  }
  void TearDown() override {
    testing::ClearEnabledFeatures();
    // Also removes any archive a test left behind in dir_.
    std::filesystem::remove_all(dir_);
  }

  // Builds a fresh Pipeline, replacing any earlier one. The returned reference stays valid until
  // the next Make or until pipeline_ is reset.
  Pipeline& Make() {
    pipeline_ = std::make_unique<Pipeline>(Pipeline::Deps{.ctx = run_.first,
                                                          .interruptible = interruptible_.first,
                                                          .finish = run_.second,
                                                          .cfg = cfg_,
                                                          .logger = logger_,
                                                          .th = th_,
                                                          .pwg = pwg_,
                                                          .job = job_,
                                                          .preferences = preferences_,
                                                          .requester = requester_,
                                                          .runner = runner_,
                                                          .zentrailYamlConfigManager = loader_,
                                                          .fileValidator = validator_,
                                                          .dataJSONManager = dataJSON_,
                                                          .projectManager = projects_,
                                                          .fennickManager = fennick_,
                                                          .framework = frameworks_,
                                                          .testDiscover = discoverer_,
                                                          .apiServer = apiServer_,
                                                          .receptionManager = reception_,
                                                          .eventManager = events_,
                                                          .xkqManager = notifier_,
                                                          .gitInfoManager = git_,
                                                          .tunnelManager = tunnels_,
                                                          .archiveManager = archives_,
                                                          .secretsManager = secrets_,
                                                          .dispatcherManager = dispatcher_,
                                                          .jobManager = jobs_,
                                                          .aborter = aborter_,
                                                          .outputs = outputs_,
                                                          .artifactsManager = artifacts_,
                                                          .reportManager = reports_,
                                                          .networkScanner = scanner_,
                                                          .stageManager = nullptr,
                                                          .waits = waits_});
    return *pipeline_;
  }

  // Runs Start as the run step does: with a share of the run's wait group.
  support::error Run() {
    Pipeline& p = Make();
    // The share is added before Start, and WaitFor(0ms) then checks, without waiting, that Start
    // has already released it.
    pwg_.Add(1);
    support::error err = p.Start(jobModels_, summaries_);
    EXPECT_TRUE(pwg_.WaitFor(0ms)) << "Start releases the run's wait group";
    return err;
  }

  // The journal without the calls of tasks that run beside the main road.
  Calls MainRoad() const {
    Calls out;
    for (auto& c : journal_.Calls()) {
      // Drops the side-task calls so that comparing the whole order of the run does not depend on
      // when those tasks happen to run.
      if (c != "SendXkqEvent" && c != "StartEventManager" && c != "StopEventManager" && c != "UploadGitInfo") {
        out.push_back(c);
      }
    }
    return out;
  }
  bool Logged(lumber::Level level, const std::string& text) const {
    for (const auto& m : logger_.Messages(level)) {
      // A substring match against every message recorded at that level.
      if (m.find(text) != std::string::npos) return true;
    }
    return false;
  }

  // These four variables start each test unset, so the completed-run test can only see values the
  // pipeline itself set.
  ScopedEnv repoName_{"REPO_NAME", std::nullopt};
  ScopedEnv triggerBy_{"TRIGGER_BY", std::nullopt};
  ScopedEnv day_{"DAY", std::nullopt};
  ScopedEnv date_{"DATE", std::nullopt};
  std::filesystem::path dir_;
  config::Config cfg_;
  testing::RecordingLogger logger_;
  terminal::TerminalHelper th_;
  support::WaitGroup pwg_;
  JobIDCell job_;
  configmanager::OrgPreferences preferences_;
  fakes::NoRequests requester_;
  execute::SystemRunner runner_;
  fakes::Journal journal_;
  fakes::Loader loader_{journal_};
  fakes::Validator validator_{journal_};
  fakes::DataJSON dataJSON_{journal_};
  fakes::Projects projects_{journal_};
  fakes::Fennick fennick_{journal_};
  fakes::Frameworks frameworks_{journal_};
  fakes::Discoverer discoverer_{journal_};
  fakes::APIServerFake apiServer_{journal_};
  fakes::Reception reception_{journal_, job_};
  fakes::Events events_{journal_};
  fakes::Notifier notifier_{journal_};
  fakes::Git git_{journal_};
  fakes::Tunnels tunnels_{journal_};
  // Starts with an empty folder. Tests that reach the archive step point it at dir_ first.
  fakes::Archives archives_{journal_, ""};
  fakes::Secrets secrets_{journal_};
  fakes::Dispatcher dispatcher_{journal_};
  fakes::Jobs jobs_{journal_};
  fakes::Aborter aborter_{journal_, job_};
  fakes::Artifacts artifacts_{journal_};
  fakes::Reports reports_{journal_};
  fakes::Scanner scanner_{journal_};
  // Side tasks that must end get far more than they take; a test of the end
  // wait sets its own and keeps the side task hanging.
  PipelineWaits waits_{.endWait = 30s, .downloadPause = 0ms};
  // The run context, cancelled through run_.second.
  std::pair<support::Context, support::CancelHandle> run_ = support::WithCancel(support::Context::Background());
  // Its cancel handle plays the user's interrupt.
  std::pair<support::Context, support::CancelHandle> interruptible_ = support::WithCancel(run_.first);
  fakes::Outputs outputs_{interruptible_.second};
  // Capacity 1, so one model fits without a reader. The hand-over test fills it first so that the
  // pipeline's send blocks.
  std::shared_ptr<JobModelQueue> jobModels_ = support::MakeChannel<models::ZentrailYamlConfig>(1);
  std::shared_ptr<SummaryQueue> summaries_ = support::MakeChannel<jobmanager::JobDetailedSummary>(1);
  std::unique_ptr<Pipeline> pipeline_;
};

TEST_F(PipelineTest, ACompletedRunCallsEveryStepInOrderAndEndsTheRunContext) {
  archives_.dir = dir_.string();
  ASSERT_FALSE(Run());
  // StopTunnelInstances appears twice on a completed run: once before the job link is printed and
  // once at the end.
  EXPECT_EQ(MainRoad(), (Calls{"Load", "ValidateAndFix", "BuildDataJSON", "GetJobUploadLink", "GetYamlContent",
                               "Archive", "UploadJobPayloadAndYaml", "DeleteArchive", "UploadRawYamlFile",
                               "DispatchJob", "Track:job-1", "GetFailedTasks", "GetOstrelErrorTasks",
                               "StopTunnelInstances", "PrintJobLink:job-1", "StopTunnelInstances"}))
      << "see the journal";
  EXPECT_TRUE(journal_.Has("SendXkqEvent"));
  EXPECT_EQ(notifier_.Event(),
            (std::map<std::string, std::string>{{"event_type", "JOB_CREATED"}, {"jobId", "job-1"}, {"username", ""}}));
  EXPECT_EQ(job_.Get(), "job-1");
  // The look happens once, even though the run goes on through dispatch and tracking.
  EXPECT_EQ(outputs_.looks.load(), 1) << "the console is looked at once, before the job is asked for";
  // The payload archive sits in the target directory and is named from the fake's prefix and the
  // job ID.
  EXPECT_EQ(reception_.uploadedPath, (dir_ / "quorvex-code-job-1.zip").string());
  auto sent = jobModels_->TryReceive();
  ASSERT_TRUE(sent.has_value()) << "the stage tracker gets the model";
  EXPECT_EQ(sent->JobID, "job-1");
  EXPECT_TRUE(run_.first.Done()) << "a run that reached its end cancels the run context";
  // REPO_NAME is the last component of the target directory, which here is the per-test folder
  // name.
  EXPECT_EQ(platform::GetEnv("REPO_NAME"), dir_.filename().string());
  EXPECT_EQ(platform::GetEnv("TRIGGER_BY"), "QV-CLI");
  EXPECT_FALSE(platform::GetEnv("DAY").value_or("").empty());
  // Only the length is checked, against a 19-character day-month-year time sample, so the test
  // does not depend on the clock.
  EXPECT_EQ(platform::GetEnv("DATE").value_or("").size(), std::string("07-04-2025 16:05:09").size());
  EXPECT_TRUE(Logged(lumber::Level::Info, "Stopping pipeline gracefully"));
}

// An interrupt during a step of preparation: the steps after it never
// begin, the job is never asked for, and the run ends with the interrupt.
struct InterruptedStep {
  // The journal name whose onCall triggers the interrupt.
  const char* during;    // the call during which the user interrupts
  const char* lastCall;  // the last call of the main road: the rest of its step
};

class PipelineInterruptTest : public PipelineTest, public ::testing::WithParamInterface<InterruptedStep> {};

TEST_P(PipelineInterruptTest, NoStepBeginsAfterAnInterruptBeforeTheJobExists) {
  ScopedEnv dockerMode{"CLI_DOCKER_MODE", std::nullopt};
  // A job file that takes every step of preparation that calls out.
  loader_.model.AutoSplit = true;
  loader_.model.TestDiscovery["mode"] = support::Value("static");
  loader_.model.TestDiscovery["command"] = support::Value("fennick --list");
  loader_.model.Project.Name = "shop";
  loader_.model.TunnelNames = {"named"};
  loader_.model.Concurrency = 5;
  const Calls road = {"Load",     "ValidateAndFix",           "BuildDataJSON",      "GetProject", "UpdateFennick",
                      "Discover", "CheckConcurrencyOverride", "ValidateTunnelNames"};
  // The callback runs on the pipeline's thread, inside the fake's call, so the interrupt lands
  // while that step is still in progress.
  journal_.onCall = [this](const std::string& call) {
    if (call == GetParam().during) interruptible_.second();
  };

  support::error err = Run();

  EXPECT_TRUE(support::Is(err, ErrRunInterrupted)) << (err ? err.Error() : "nil");
  // A lastCall outside road would make last equal end, so the assertion guards the slice built
  // from it.
  const auto last = std::find(road.begin(), road.end(), std::string(GetParam().lastCall));
  ASSERT_NE(last, road.end());
  // For example, during "Discover" with lastCall "CheckConcurrencyOverride" gives Load through
  // Discover, then CheckConcurrencyOverride, then the closing StopTunnelInstances.
  Calls expected(road.begin(), last + 1);
  expected.push_back("StopTunnelInstances");  // the ending of every run
  EXPECT_EQ(MainRoad(), expected);
  EXPECT_EQ(job_.Get(), "");
  EXPECT_FALSE(run_.first.Done()) << "the run step, not the pipeline, ends the run after an interrupt";
}

// Each instance is named after its during call, so a failure names the interrupted step.
INSTANTIATE_TEST_SUITE_P(EachStep, PipelineInterruptTest,
                         ::testing::Values(InterruptedStep{"Load", "Load"},
                                           InterruptedStep{"ValidateAndFix", "BuildDataJSON"},
                                           InterruptedStep{"GetProject", "GetProject"},
                                           InterruptedStep{"UpdateFennick", "UpdateFennick"},
                                           InterruptedStep{"Discover", "CheckConcurrencyOverride"},
                                           InterruptedStep{"ValidateTunnelNames", "ValidateTunnelNames"}),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.during); });

TEST_F(PipelineTest, AnInterruptCancelsTheStepInFlightBeforeTheJobExists) {
  // Load now holds until the context ends, so the interrupt must cut a request that is already in
  // flight.
  loader_.waitForEnd = true;
  Pipeline& p = Make();
  pwg_.Add(1);
  support::error err;
  // Start runs on its own thread because it blocks inside Load until the interrupt.
  std::thread task([&] { err = p.Start(jobModels_, summaries_); });
  // Waiting for the Load entry ensures the interrupt reaches the held request, not a run that has
  // not yet begun.
  ASSERT_TRUE(quorvex::testing::WaitUntil([&] { return journal_.Has("Load"); }));
  interruptible_.second();
  task.join();
  // The result is the held request's own cancellation error, not ErrRunInterrupted.
  EXPECT_TRUE(support::Is(err, support::Canceled)) << (err ? err.Error() : "nil");
  EXPECT_FALSE(journal_.Has("GetJobUploadLink"));
}

// Once the creation request is on its way it is not cut short: the job it
// makes must be known to be aborted. Nothing of the job goes up or out after
// the interrupt.
TEST_F(PipelineTest, AnInterruptDuringTheJobsCreationLetsItFinishAndSendsNothingAfter) {
  archives_.dir = dir_.string();
  journal_.onCall = [this](const std::string& call) {
    // Add journals before the fake reads ctx.Done(), so the interrupt has already fired when Done
    // is checked. creationCancelled staying false therefore shows that the creation request's
    // context is not ended by the interrupt.
    if (call == "GetJobUploadLink") interruptible_.second();
  };
  EXPECT_TRUE(support::Is(Run(), ErrRunInterrupted));
  EXPECT_FALSE(reception_.creationCancelled);
  EXPECT_EQ(job_.Get(), "job-1");
  for (const char* step : {"Archive", "UploadJobPayloadAndYaml", "UploadYaml", "UploadRawYamlFile", "DispatchJob"}) {
    EXPECT_FALSE(journal_.Has(step)) << step;
  }
}

// The console is looked at just before the job is asked for, once: one
// that can no longer be written stops the run there, with no job made.
TEST_F(PipelineTest, AConsoleThatCanNoLongerBeWrittenStopsTheRunBeforeTheJob) {
  archives_.dir = dir_.string();
  // Writable therefore cancels the interruptible context on its only look.
  outputs_.writable = false;
  EXPECT_TRUE(support::Is(Run(), ErrRunInterrupted));
  EXPECT_EQ(outputs_.looks.load(), 1);
  EXPECT_TRUE(journal_.Has("Load"));
  EXPECT_FALSE(journal_.Has("GetJobUploadLink"));
  EXPECT_EQ(job_.Get(), "");
}

TEST_F(PipelineTest, AnUntrackedRunEndsAfterDispatchWithoutTrackingOrTearDown) {
  archives_.dir = dir_.string();
  cfg_.NoTrackJob = true;
  // The upper-case "LOCAL" mode with a Touch command: the absence of the "after" file shows that
  // afterAll never ran.
  loader_.model.GlobalPost.Mode = "LOCAL";
  loader_.model.GlobalPost.Commands = {Touch(dir_ / "after")};
  ASSERT_FALSE(Run());
  EXPECT_TRUE(journal_.Has("DispatchJob"));
  EXPECT_FALSE(journal_.Has("Track:job-1"));
  EXPECT_FALSE(journal_.Has("GetFailedTasks"));
  // No model reaches the stage tracker, since nothing was sent on the channel.
  EXPECT_FALSE(jobModels_->TryReceive().has_value());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "after"));
  EXPECT_TRUE(Logged(lumber::Level::Debug, "Job progress won't be tracked as no-track flag is set true"));
}

TEST_F(PipelineTest, LocalCommandsSeeTheRunsVariablesAndAFailureDoesNotFailTheRun) {
  archives_.dir = dir_.string();
  loader_.model.GlobalPre.Mode = "local";
  // "exit 3" fails first, yet the second command still runs and succeeds, which also shows the
  // run's variables are already set for local commands.
  loader_.model.GlobalPre.Commands = {"exit 3", kSeesTheRunsVariables};
  loader_.model.GlobalPost.Mode = "local";
  loader_.model.GlobalPost.Commands = {Touch(dir_ / "after")};
  ASSERT_FALSE(Run());
  EXPECT_TRUE(Logged(lumber::Level::Info, "Running beforeAll Commands"));
  EXPECT_TRUE(Logged(lumber::Level::Info, ":::: Command: exit 3 Failed :::::"));
  EXPECT_TRUE(Logged(lumber::Level::Info, ":::: Command: " + kSeesTheRunsVariables + " Successful :::::"));
  EXPECT_TRUE(Logged(lumber::Level::Info, "Running afterAll Commands"));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "after")) << "afterAll runs for a tracked run";
}

TEST_F(PipelineTest, ScanModeRunsOnlyTheProbes) {
  cfg_.Scan = true;
  scanner_.err = kBoom;
  // The scanner's error becomes the run's result, and only the probe calls and the closing tunnel
  // stop appear.
  EXPECT_TRUE(support::Is(Run(), kBoom));
  EXPECT_EQ(MainRoad(), (Calls{"GetHostsToScan", "Scan", "StopTunnelInstances"}));
  EXPECT_TRUE(Logged(lumber::Level::Error, "boom"));
}

// Each failure point: what it logs, that it returns its error, and that the
// run's wait group is released and nothing after it runs.
struct FailureCase {
  // The name shown in failure messages.
  std::string name;
  // Scripts the fixture's fakes, before the run, so that one step fails with kBoom.
  std::function<void(PipelineTest&)> script;
  // Level and logged give the expected log line, matched as a substring at that level.
  lumber::Level level;
  std::string logged;
  // Whether GetJobUploadLink is expected in the journal, meaning the failure came at or after job
  // creation.
  bool jobCreated;
};

}  // namespace

class PipelineFailureTest : public PipelineTest, public ::testing::WithParamInterface<int> {};

namespace {

// Declared ahead so the test body can index the list, which is defined further down.
std::vector<FailureCase> FailureCases();

}  // namespace

TEST_P(PipelineFailureTest, AFailingStepLogsReturnsItsErrorAndNothingAfterItRuns) {
  // Copies the case picked by the parameter index.
  const FailureCase c = FailureCases()[GetParam()];
  archives_.dir = dir_.string();
  c.script(*this);
  const auto started = std::chrono::steady_clock::now();
  support::error err = Run();
  EXPECT_TRUE(support::Is(err, kBoom)) << c.name << ": " << err.Error();
  EXPECT_TRUE(Logged(c.level, c.logged)) << c.name;
  EXPECT_EQ(journal_.Has("GetJobUploadLink"), c.jobCreated) << c.name;
  EXPECT_FALSE(journal_.Has("GetFailedTasks")) << c.name;
  EXPECT_TRUE(journal_.Has("StopTunnelInstances")) << c.name << ": the ending stops the tunnels on every way out";
  // The default endWait is 30 seconds, so a failed run that waited for side tasks would exceed
  // this bound.
  EXPECT_LT(std::chrono::steady_clock::now() - started, waits_.endWait) << c.name << ": no wait for side tasks";
}

// The upper bound must match the number of cases FailureCases returns, 11 here. Adding a case
// means raising it, since operator[] does no range check.
INSTANTIATE_TEST_SUITE_P(EachStep, PipelineFailureTest, ::testing::Range(0, 11));

namespace {

std::vector<FailureCase> FailureCases() {
  using L = lumber::Level;
  return {
      {"load", [](PipelineTest& t) { t.loader_.loadErr = kBoom; }, L::Error, "boom", false},
      {"data.json", [](PipelineTest& t) { t.validator_.err = kBoom; }, L::Error,
       "boom    Error while loading data.json", false},
      {"data groups", [](PipelineTest& t) { t.dataJSON_.err = kBoom; }, L::Error,
       "boom    Error while building data json", false},
      {"project",
       [](PipelineTest& t) {
         // A project name makes the run look the project up, where the scripted error is returned.
         t.loader_.model.Project.Name = "shop";
         t.projects_.err = kBoom;
       },
       L::Error, "boom    Error while validating project", false},
      {"job creation", [](PipelineTest& t) { t.reception_.err = kBoom; }, L::Error,
       "boom - Unable to get job upload link.", true},
      {"job file render", [](PipelineTest& t) { t.loader_.yamlErr = kBoom; }, L::Error,
       "boom - Error while generating intermediate .quorvex.yaml file.", true},
      {"payload upload", [](PipelineTest& t) { t.reception_.payloadErr = kBoom; }, L::Debug, "Pipeline end requested",
       true},
      {"secrets",
       [](PipelineTest& t) {
         // A secrets file makes the run call SetSecretsFromFile, which returns the scripted error.
         t.cfg_.SecretsFile = "secrets.env";
         t.secrets_.err = kBoom;
       },
       L::Error, "error occurred while seting secrets boom", true},
      {"dispatch", [](PipelineTest& t) { t.dispatcher_.err = kBoom; }, L::Error, "boom Unable to dispatch job.", true},
      {"tracking", [](PipelineTest& t) { t.jobs_.trackErr = kBoom; }, L::Debug, "boom - Unable to fetch job details.",
       true},
      {"discovery",
       [](PipelineTest& t) {
         // This version and framework name send the run through a framework builder. validateErr
         // is copied into that builder and returned from its Validate.
         t.loader_.model.Version = "0.2";
         t.loader_.model.Framework.Name = "jest";
         t.frameworks_.validateErr = kBoom;
       },
       L::Error, "boom - Error in validating framework.", false},
  };
}

}  // namespace

namespace {

TEST_F(PipelineTest, JobCreationRefusedInAProjectWithoutAccessNamesTheProject) {
  // With the matrix feature, a project ID and status 403, the refusal message adds the access
  // sentence in place of the usual log line.
  featureflags::EnabledFeatures.Add(std::string(featureflags::kMatrixFeature));
  loader_.model.Project.ID = "p-1";
  reception_.err = kBoom;
  reception_.status = 403;
  support::error err = Run();
  ASSERT_TRUE(support::Is(err, kBoom));
  EXPECT_EQ(err.Error(),
            "error while getting job upload link: boom. You do not have access to trigger job in this Project, please "
            "connect with your Admin or Onboarding Team");
  EXPECT_FALSE(Logged(lumber::Level::Error, "Unable to get job upload link."));
}

TEST_F(PipelineTest, TheJobsOutcomeSelectsTheResultAndFailedTasksAreListed) {
  archives_.dir = dir_.string();
  // A "timeout" that also has a failed task gives ErrFailedTasksFound, as the JobResult table
  // below shows.
  jobs_.status = "timeout";
  jobs_.failed.Tasks = {"t9"};
  jobs_.failed.RemarkTask = {"assertion"};
  support::error err = Run();
  EXPECT_TRUE(support::Is(err, errs::ErrFailedTasksFound)) << err.Error();
  EXPECT_TRUE(Logged(lumber::Level::Info, "taskId:t9 has failed with remark: assertion\n"));
  EXPECT_TRUE(Logged(lumber::Level::Error, "Exiting with error: Failed tasks found."));
}

TEST(JobResultTest, StatusAndTasksGiveTheRunsError) {
  struct Case {
    std::string status;
    bool failed, ostrel;
    support::error want;
  };
  // A plain "timeout" counts as aborted, but with failed tasks it yields ErrFailedTasksFound. A
  // "failed" status that has both kinds of tasks gives ErrOstrelErrorFound. Any status not listed,
  // such as "blocked", gives ErrJobFailed.
  const std::vector<Case> cases = {
      {"completed", false, false, nullptr},
      {"passed", false, false, nullptr},
      {"stopped", false, false, nullptr},
      {"aborted", false, false, errs::ErrJobAborted},
      {"timeout", false, false, errs::ErrJobAborted},
      {"timeout", true, false, errs::ErrFailedTasksFound},
      {"failed", true, true, errs::ErrOstrelErrorFound},
      {"ostrel_error", false, false, errs::ErrOstrelErrorFound},
      {"error", false, false, ErrJobFailed},
      {"failed", false, false, ErrJobFailed},
      {"blocked", false, false, ErrJobFailed},
  };
  for (const auto& c : cases) {
    support::error got = JobResult(c.status, c.failed, c.ostrel);
    if (!c.want) {
      EXPECT_FALSE(got) << c.status;
    } else {
      EXPECT_TRUE(support::Is(got, c.want)) << c.status << " gave " << got.Error();
    }
  }
  // The message quotes the status as it was received.
  EXPECT_EQ(JobResult("error", false, false).Error(), "Job ended with status \"error\".");
}

TEST_F(PipelineTest, SideTasksSeeTheJobIDAndAFailedRunDoesNotWaitForThem) {
  // The SSE feature makes the run start the event manager, which then blocks in the fake until its
  // context ends.
  featureflags::EnabledFeatures.Add(std::string(featureflags::kSSEFeature));
  archives_.dir = dir_.string();
  dispatcher_.err = kBoom;
  // An end wait of 20 seconds against a 5-second bound means any waiting for the event stream
  // would fail the test.
  waits_.endWait = 20s;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(support::Is(Run(), kBoom));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_EQ(events_.SeenJobID(), "job-1");
  EXPECT_TRUE(journal_.Has("StopEventManager")) << "the event stream ended with the failed run";
  EXPECT_FALSE(run_.first.Done()) << "the run context stays the run step's to cancel";
}

TEST_F(PipelineTest, GitInformationNeverHoldsUpTheRunAndGetsTheEndWaitBeforeThePipelineGoes) {
  archives_.dir = dir_.string();
  loader_.model.CollectLocalGitData = true;
  reception_.answer.GitDiff = "diff-link";
  git_.hang = true;
  // Long beside the run itself on a busy machine, so that a run that waited
  // for git could not pass.
  waits_.endWait = 5s;
  const auto started = std::chrono::steady_clock::now();
  ASSERT_FALSE(Run());
  EXPECT_LT(std::chrono::steady_clock::now() - started, waits_.endWait) << "the run does not wait for git";
  ASSERT_TRUE(quorvex::testing::WaitUntil([&] { return journal_.Has("UploadGitInfo"); }));

  run_.second();  // the run's cancellation does not reach the upload
  // Gives the upload time to react to the cancellation, if it were going to.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(git_.ended);

  const auto ending = std::chrono::steady_clock::now();
  // Destroying the pipeline is what waits the end wait and then ends the upload.
  pipeline_.reset();
  const auto waited = std::chrono::steady_clock::now() - ending;
  EXPECT_TRUE(git_.ended) << "the upload is stopped once the end wait is over";
  // 50 milliseconds of slack below the end wait for timer granularity, and up to 2 seconds above
  // it for a busy machine.
  EXPECT_GE(waited, waits_.endWait - 50ms);
  EXPECT_LT(waited, waits_.endWait + 2s);
}

TEST_F(PipelineTest, TheRunsCancellationDoesNotCutTheNotificationShort) {
  archives_.dir = dir_.string();
  notifier_.hang = true;
  // A short end wait lets Start return while the notification is still blocked.
  waits_.endWait = 300ms;
  Make();
  pwg_.Add(1);
  std::thread task([&] { pipeline_->Start(jobModels_, summaries_); });
  ASSERT_TRUE(quorvex::testing::WaitUntil([&] { return journal_.Has("SendXkqEvent"); }));
  run_.second();
  task.join();  // the end wait passed with the notification still under way
  EXPECT_FALSE(notifier_.ended);
  pipeline_.reset();
  EXPECT_TRUE(notifier_.ended) << "the pipeline ends it when it goes";
}

TEST_F(PipelineTest, OwnTunnelsThatEndBecauseTheyWereAskedToStopReportNothing) {
  archives_.dir = dir_.string();
  loader_.model.Tunnel.SetValue(true);
  ASSERT_FALSE(Run());
  EXPECT_TRUE(journal_.Has("StartTunnelInstances"));
  // rfind with position 0 is a prefix test, so it catches an abort journaled either by Aborter or
  // by Jobs.
  for (const auto& c : journal_.Calls()) EXPECT_EQ(c.rfind("AbortJob", 0), std::string::npos) << c;
  EXPECT_FALSE(Logged(lumber::Level::Error, "ERR::TUN::INT"));
}

TEST_F(PipelineTest, TheHandOverToTheStageTrackerWatchesTheRunContext) {
  archives_.dir = dir_.string();
  // Fills the capacity-1 channel, so the pipeline's send of the model must block.
  ASSERT_TRUE(jobModels_->TrySend(models::ZentrailYamlConfig{}));  // nobody takes the model
  Pipeline& p = Make();
  pwg_.Add(1);
  support::error err;
  std::thread task([&] { err = p.Start(jobModels_, summaries_); });
  // Exactly one blocked sender means the pipeline is waiting on the send, and only then is the run
  // cancelled.
  ASSERT_TRUE(quorvex::testing::WaitUntil([&] { return jobModels_->BlockedSenders() == 1; }));
  run_.second();
  task.join();
  // The blocked send ends with the cancellation error, and tracking never begins.
  EXPECT_TRUE(support::Is(err, support::Canceled));
  EXPECT_FALSE(journal_.Has("Track:job-1"));
}

TEST_F(PipelineTest, ADiscoveryPostAfterDiscoveryEndedIsAnsweredAtOnce) {
  archives_.dir = dir_.string();
  loader_.model.Version = "0.2";
  loader_.model.Framework.Name = "jest";
  frameworks_.requiresAPIServer = true;
  ASSERT_FALSE(Run());
  EXPECT_TRUE(journal_.Has("StartAPIServer"));
  auto queue = apiServer_.Queue();
  ASSERT_TRUE(queue);
  EXPECT_EQ(queue, discoverer_.queue) << "the server and the discovery share one queue";
  // The Background context never ends, so a send that blocked would hang the test. Returning false
  // at once shows that the queue is closed to posts once discovery has ended.
  EXPECT_FALSE(queue->Send(models::DiscoveryRequest{}, support::Context::Background())) << "never blocks";
  // The fake's default {"t1", "t2"} reaches the config, hence the count of 2 in the log.
  EXPECT_EQ(pipeline_->ZentrailConfig()->TestDiscoveryResult, (std::vector<std::string>{"t1", "t2"}));
  EXPECT_TRUE(Logged(lumber::Level::Info, "Total tests discovered: 2"));
}

// A runner that the discovery command starts must find the server
// listening: the set-up and the discovery wait for it, however slowly it binds.
TEST_F(PipelineTest, TheFrameworkSetUpAndDiscoveryBeginOnlyOnceTheAPIServerListens) {
  archives_.dir = dir_.string();
  loader_.model.Version = "0.2";
  loader_.model.Framework.Name = "jest";
  frameworks_.requiresAPIServer = true;
  // A 200-millisecond bind delay would expose any step that started before listening.
  apiServer_.bindTime = 200ms;
  ASSERT_FALSE(Run());
  const auto calls = journal_.Calls();
  // Gives the index of the first matching entry, or the journal's size when the call is absent,
  // which is why presence is asserted first.
  auto at = [&](const std::string& call) { return std::find(calls.begin(), calls.end(), call) - calls.begin(); };
  ASSERT_TRUE(journal_.Has("APIServerListening"));
  ASSERT_TRUE(journal_.Has("DiscoverWithFramework"));
  EXPECT_LT(at("APIServerListening"), at("Setup"));
  EXPECT_LT(at("APIServerListening"), at("GetDiscoveryCommandAndArgs"));
  EXPECT_LT(at("APIServerListening"), at("DiscoverWithFramework"));
}

// A server that gives up never listens; the run is not held up by waiting
// for it.
TEST_F(PipelineTest, AnAPIServerThatGivesUpDoesNotHoldTheDiscoveryUp) {
  archives_.dir = dir_.string();
  loader_.model.Version = "0.2";
  loader_.model.Framework.Name = "jest";
  frameworks_.requiresAPIServer = true;
  // The server fails before listening, so "APIServerListening" is never journaled.
  apiServer_.startErr = support::New("bind refused");
  Run();
  EXPECT_FALSE(journal_.Has("APIServerListening"));
  EXPECT_TRUE(journal_.Has("DiscoverWithFramework"));
  EXPECT_TRUE(Logged(lumber::Level::Error, "bind refused"));
}

TEST_F(PipelineTest, ReportConfigurationLinksGoToTheEntriesWithAConfigurationInOrder) {
  archives_.dir = dir_.string();
  loader_.model.PartialReports.resize(3);
  loader_.model.PartialReports[0].ConfigPath = "a.json";
  loader_.model.PartialReports[2].ConfigPath = "c.json";
  // Links are handed out in order to the entries that have a ConfigPath: entry 0 gets link-1,
  // entry 2 gets link-2, and entry 1 has none.
  reception_.answer.ConfigFile = {"link-1", "link-2"};
  ASSERT_FALSE(Run());
  const auto& reports = reception_.uploadedModel.PartialReports;
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0].ConfigPathURL, "link-1");
  EXPECT_EQ(reports[1].ConfigPathURL, "");
  EXPECT_EQ(reports[2].ConfigPathURL, "link-2");
}

TEST_F(PipelineTest, ADifferentialArchiveAboveTheLimitFallsBackToAFullOneThatSaysSo) {
  archives_.dir = dir_.string();
  reception_.answer.DifferentialUpload = true;
  // Only the first archive, the differential one, fails, and the second is forced to a full
  // archive.
  archives_.firstErr = errs::ErrDiffLimitExceeded;
  ASSERT_FALSE(Run());
  EXPECT_EQ(archives_.kinds, (std::vector<DifferentialUploadType>{DifferentialUploadType::Differential,
                                                                  DifferentialUploadType::ForcedFull}));
  ASSERT_TRUE(reception_.uploadedModel.DifferentialUpload.has_value());
  EXPECT_TRUE(reception_.uploadedModel.DifferentialUpload->ForcedDisabled);
  EXPECT_EQ(journal_.Count("GetYamlContent"), 2u) << "the full archive carries the re-rendered job file";
  EXPECT_TRUE(Logged(lumber::Level::Debug, "Differential upload failed, uploading full payload"));
}

TEST_F(PipelineTest, AnArchiveAboveTheSizeLimitFailsBeforeAnyUpload) {
  archives_.dir = dir_.string();
  // One byte above 2,500,000,000, the size the next boundary test shows is still sent.
  archives_.bytes = 2'500'000'001;
  EXPECT_TRUE(support::Is(Run(), errs::ErrZipSizeExceeded));
  EXPECT_FALSE(journal_.Has("UploadJobPayloadAndYaml"));
  EXPECT_FALSE(journal_.Has("DispatchJob"));
}

// The payload archive goes with the step that made it on every way out, a
// failed upload and a refused size included, unless the run keeps it; a
// kept one stays after the process-wide list is emptied too.
struct ArchiveFate {
  // Used both as the printed value and as the instance name.
  const char* name;
  // stays gives the expected presence of the archive both when the step ends and after the
  // process-wide removal.
  bool uploadFails, tooLarge, preserve, stays;
  friend void PrintTo(const ArchiveFate& fate, std::ostream* os) { *os << fate.name; }
};

class PipelineArchiveTest : public PipelineTest, public ::testing::WithParamInterface<ArchiveFate> {};

TEST_P(PipelineArchiveTest, ThePayloadArchiveGoesWithItsStepUnlessTheRunKeepsIt) {
  const ArchiveFate& c = GetParam();
  archives_.dir = dir_.string();
  if (c.tooLarge) archives_.bytes = 2'500'000'001;
  if (c.uploadFails) reception_.payloadErr = kBoom;
  cfg_.PreserveJobPayload = c.preserve;
  (void)Run();
  ASSERT_TRUE(journal_.Has("Archive"));
  const auto archive = dir_ / "quorvex-code-job-1.zip";
  EXPECT_EQ(std::filesystem::exists(archive), c.stays) << "as the step ends";
  // Empties the process-wide list of staged files. A preserved archive must survive this as well.
  platform::RemoveEveryStagedFile();
  EXPECT_EQ(std::filesystem::exists(archive), c.stays) << "as the process ends";
}

INSTANTIATE_TEST_SUITE_P(EachFate, PipelineArchiveTest,
                         ::testing::Values(ArchiveFate{"Sent", false, false, false, false},
                                           ArchiveFate{"UploadFailed", true, false, false, false},
                                           ArchiveFate{"TooLarge", false, true, false, false},
                                           ArchiveFate{"SentAndPreserved", false, false, true, true}),
                         [](const auto& fate) { return std::string(fate.param.name); });

TEST_F(PipelineTest, AnArchiveOfExactlyTheSizeLimitIsSent) {
  archives_.dir = dir_.string();
  // Exactly the 2,500,000,000-byte limit: an archive of this size is still uploaded.
  archives_.bytes = 2'500'000'000;
  EXPECT_FALSE(Run());
  EXPECT_TRUE(journal_.Has("UploadJobPayloadAndYaml"));
}

TEST_F(PipelineTest, AProjectGivenByNameIsLookedUpAndItsIDReachesTheJobFile) {
  archives_.dir = dir_.string();
  loader_.model.Project.Name = "shop";
  ASSERT_FALSE(Run());
  EXPECT_EQ(reception_.uploadedModel.Project.ID, "p-shop");
  // The fake lookup answers type "custom", yet the uploaded job file carries "default", so the
  // type in the job file is not taken from the lookup.
  EXPECT_EQ(reception_.uploadedModel.Project.Type, "default");
}

}  // namespace
}  // namespace quorvex::core
