// The waiting part of the run step: which of an error, the end of the run
// and a signal decides the result, and what the signal path sends.
#include "cmd/run_wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "common/recording_logger.h"
#include "common/wait_until.h"
#include "foundation/errs/errs.h"
#include "foundation/lumber/lumber.h"
#include "pipeline/abort_recorder.h"

namespace quorvex::cmd {
namespace {

using namespace std::chrono_literals;

using testing::AbortRecorder;

struct RunWaitFixture {
  testing::RecordingLogger logger;
  core::JobIDCell jobID;
  AbortRecorder jobs;
  support::Context runCtx;
  support::CancelHandle cancelRun;
  support::Context interrupt;
  support::CancelHandle signal;
  std::shared_ptr<PipelineErrorQueue> errors = support::MakeChannel<support::error>(1);
  std::shared_ptr<DoneQueue> done = support::MakeChannel<int>(0);
  // Tasks that end on the cancellation get a grace far beyond what they take.
  ShutdownTimings timings{.jobIDChecks = 100, .jobIDCheckInterval = 5ms, .grace = 30s};

  RunWaitFixture() {
    auto [run, cancel] = support::WithCancel(support::Context::Background());
    runCtx = std::move(run);
    cancelRun = std::move(cancel);
    auto [in, sig] = support::WithCancel(support::Context::Background());
    interrupt = std::move(in);
    signal = std::move(sig);
  }

  bool createsNoJob = false;
  std::shared_ptr<DoneQueue> pipelineEnded = nullptr;

  support::error Wait() {
    return WaitForRun({.logger = logger,
                       .jobID = jobID,
                       .jobs = jobs,
                       .runCtx = runCtx,
                       .cancelRun = cancelRun,
                       .timings = timings,
                       .createsNoJob = createsNoJob,
                       .pipelineEnded = pipelineEnded},
                      interrupt, errors, done);
  }

  bool Logged(lumber::Level level, const std::string& text) const {
    for (const auto& message : logger.Messages(level)) {
      if (message.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

// The tasks of a run: they end once the run is cancelled.
std::thread TasksEndingOnCancel(RunWaitFixture& f) {
  return std::thread([&f] {
    f.runCtx.Wait();
    f.done->Close();
  });
}

TEST(RunWaitTest, APipelineErrorEndsTheRunAndCancelsIt) {
  RunWaitFixture f;
  const support::error failure = support::New("job file invalid");
  ASSERT_TRUE(f.errors->TrySend(failure));
  EXPECT_TRUE(support::Is(f.Wait(), failure));
  EXPECT_TRUE(f.runCtx.Done());
  EXPECT_TRUE(f.jobs.Aborted().empty());
}

TEST(RunWaitTest, ARunThatEndedWellReturnsNil) {
  RunWaitFixture f;
  f.done->Close();
  EXPECT_FALSE(f.Wait());
  EXPECT_FALSE(f.runCtx.Done()) << "the pipeline cancels a run that ends well itself";
}

// The error and the end of every task arrive together: the error wins, every
// time, whichever of the two the wait picks.
TEST(RunWaitTest, ThePipelineErrorWinsOverTheEndOfTheRun) {
  for (int i = 0; i < 50; ++i) {
    RunWaitFixture f;
    const support::error failure = support::New("dispatch refused");
    ASSERT_TRUE(f.errors->TrySend(failure));
    f.done->Close();
    EXPECT_TRUE(support::Is(f.Wait(), failure)) << "round " << i;
  }
}

// An abort request that gets no answer is given up after its limit: the
// interrupted run does not wait on the service.
TEST(RunWaitTest, AnAbortRequestThatGetsNoAnswerIsGivenUpAfterItsLimit) {
  RunWaitFixture f;
  f.jobID.Set("job-1");
  f.jobs.stall = true;
  f.timings.abortLimit = 100ms;
  std::thread tasks = TasksEndingOnCancel(f);
  f.signal();
  EXPECT_TRUE(errs::HasCode(f.Wait(), errs::ErrJobAbortFailed.Code));
  tasks.join();
  EXPECT_EQ(f.jobs.Aborted(), std::vector<std::string>{"job-1"});
  EXPECT_TRUE(f.Logged(lumber::Level::Error, "Unable to abort job: ")) << "the failure is said";
}

TEST(RunWaitTest, ASignalBeforeTheJobExistsSendsNoAbortRequest) {
  RunWaitFixture f;
  f.timings.jobIDChecks = 10;
  std::thread tasks = TasksEndingOnCancel(f);
  f.signal();
  const auto started = std::chrono::steady_clock::now();
  support::error result = f.Wait();
  tasks.join();
  EXPECT_TRUE(errs::HasCode(result, "ERR::JOB::ABT")) << result.Error();
  EXPECT_EQ(result.Error().find("Job abort failed.") != std::string::npos, true);
  EXPECT_TRUE(f.jobs.Aborted().empty());
  // It looked for a job ID for the whole check period first.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 10 * f.timings.jobIDCheckInterval);
  EXPECT_TRUE(f.runCtx.Done());
}

TEST(RunWaitTest, ASignalAfterTheJobExistsAbortsThatJobOnce) {
  for (bool abortFails : {false, true}) {
    RunWaitFixture f;
    if (abortFails) f.jobs.abortErr = support::New("service said no");
    f.jobID.Set("job-42");
    std::thread tasks = TasksEndingOnCancel(f);
    f.signal();
    support::error result = f.Wait();
    tasks.join();
    EXPECT_TRUE(errs::HasCode(result, "ERR::JOB::ABT")) << result.Error();
    EXPECT_EQ(f.jobs.Aborted(), std::vector<std::string>{"job-42"});
    EXPECT_EQ(f.Logged(lumber::Level::Error, "Unable to abort job: service said no"), abortFails);
  }
}

// The pipeline failed because of the interrupt (a step it cancelled, or one
// it stopped before it began): whichever of the two the wait picks, the run
// ends as an interrupted one, and a job that exists is aborted.
TEST(RunWaitTest, APipelineErrorThatCameWithASignalEndsTheRunAsTheSignalDoes) {
  for (bool jobExists : {false, true}) {
    for (int round = 0; round < 10; ++round) {
      RunWaitFixture f;
      f.timings.jobIDChecks = 4;
      if (jobExists) f.jobID.Set("job-7");
      std::thread tasks = TasksEndingOnCancel(f);
      f.signal();
      ASSERT_TRUE(f.errors->TrySend(support::New("the run was interrupted")));
      support::error result = f.Wait();
      tasks.join();
      EXPECT_TRUE(errs::HasCode(result, "ERR::JOB::ABT")) << result.Error();
      EXPECT_EQ(f.jobs.Aborted(), jobExists ? std::vector<std::string>{"job-7"} : std::vector<std::string>{});
    }
  }
}

// The signal was taken, and the pipeline's error (or none) and the end of
// every task were all ready before the wait looked: whichever the wait
// takes, the job is aborted exactly once and the run ends as an interrupted
// one. The rounds give the random pick among ready cases each chance.
TEST(RunWaitTest, ASignalReadyWithTheEndOfTheRunAbortsTheJobOnce) {
  for (bool pipelineFailed : {true, false}) {
    for (int round = 0; round < 60; ++round) {
      RunWaitFixture f;
      f.jobID.Set("job-9");
      f.pipelineEnded = support::MakeChannel<int>(0);
      if (pipelineFailed) {
        ASSERT_TRUE(f.errors->TrySend(support::New("ERR::HTTP::INTR the dispatch was interrupted")));
      }
      f.pipelineEnded->Close();
      f.done->Close();
      f.signal();
      support::error result = f.Wait();
      EXPECT_TRUE(errs::HasCode(result, "ERR::JOB::ABT")) << "round " << round << ": " << result.Error();
      EXPECT_EQ(f.jobs.Aborted(), std::vector<std::string>{"job-9"}) << "round " << round;
      EXPECT_TRUE(f.Logged(lumber::Level::Debug, "main: received C-c")) << "round " << round;
      EXPECT_TRUE(f.runCtx.Done());
    }
  }
}

// The job comes into being while the signal path looks for it.
TEST(RunWaitTest, AJobCreatedDuringTheChecksIsAborted) {
  RunWaitFixture f;
  // Ten seconds of checks, for a job that comes after a few milliseconds.
  f.timings.jobIDCheckInterval = 100ms;
  std::thread tasks = TasksEndingOnCancel(f);
  std::thread creator([&] {
    std::this_thread::sleep_for(30ms);
    f.jobID.Set("late-job");
  });
  f.signal();
  support::error result = f.Wait();
  creator.join();
  tasks.join();
  EXPECT_TRUE(errs::HasCode(result, "ERR::JOB::ABT"));
  EXPECT_EQ(f.jobs.Aborted(), std::vector<std::string>{"late-job"});
}

// A run whose tasks all ended no job can come any more: the checks stop.
TEST(RunWaitTest, TheChecksStopOnceEveryTaskHasEnded) {
  RunWaitFixture f;
  f.timings.jobIDChecks = 100;
  f.timings.jobIDCheckInterval = 100ms;
  f.done->Close();
  // The run ended and the signal came: both ready, the end is taken.
  support::error result = f.Wait();
  EXPECT_FALSE(result);

  RunWaitFixture g;
  g.timings.jobIDChecks = 100;
  g.timings.jobIDCheckInterval = 100ms;
  std::thread ends([&] {
    std::this_thread::sleep_for(20ms);
    g.done->Close();
  });
  g.signal();
  const auto started = std::chrono::steady_clock::now();
  result = g.Wait();
  ends.join();
  EXPECT_TRUE(errs::HasCode(result, "ERR::JOB::ABT"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_TRUE(g.jobs.Aborted().empty());
}

// The pipeline, which alone makes the job, ended without one while the
// other tasks wait for the run to be cancelled: the checks stop there.
TEST(RunWaitTest, TheChecksStopOnceThePipelineHasEndedWithoutAJob) {
  RunWaitFixture f;
  f.timings.jobIDChecks = 600;  // a minute of checks, were they all made
  f.timings.jobIDCheckInterval = 100ms;
  f.pipelineEnded = support::MakeChannel<int>(0);
  std::thread tasks = TasksEndingOnCancel(f);
  f.signal();
  std::thread pipeline([&] {
    std::this_thread::sleep_for(20ms);
    f.pipelineEnded->Close();
  });
  const auto started = std::chrono::steady_clock::now();
  support::error result = f.Wait();
  pipeline.join();
  tasks.join();
  EXPECT_TRUE(errs::HasCode(result, "ERR::JOB::ABT"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  EXPECT_TRUE(f.jobs.Aborted().empty());
}

// A network scan creates no job: the signal stops its tasks at once, sends
// no abort and says the scan was interrupted, not that an abort failed.
TEST(RunWaitTest, ASignalToARunThatCreatesNoJobStopsItAtOnce) {
  RunWaitFixture f;
  f.createsNoJob = true;
  // A whole minute of checks, were they made.
  f.timings.jobIDChecks = 600;
  f.timings.jobIDCheckInterval = 100ms;
  std::thread tasks = TasksEndingOnCancel(f);
  f.signal();
  const auto started = std::chrono::steady_clock::now();
  support::error result = f.Wait();
  tasks.join();
  EXPECT_TRUE(support::Is(result, ErrScanInterrupted)) << result.Error();
  EXPECT_FALSE(errs::HasCode(result, errs::ErrJobAbortFailed.Code));
  EXPECT_TRUE(f.jobs.Aborted().empty());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  EXPECT_TRUE(f.runCtx.Done());
}

TEST(RunWaitTest, TasksThatOutlastTheGracePeriodGiveTimeExceeded) {
  RunWaitFixture f;
  f.timings.jobIDChecks = 1;
  f.timings.grace = 50ms;
  // The tasks end only after the wait has given up on them.
  std::atomic<bool> gaveUp{false};
  std::thread tasks([&f, &gaveUp] {
    f.runCtx.Wait();
    EXPECT_TRUE(testing::WaitUntil([&] { return gaveUp.load(); }));
    f.done->Close();
  });
  f.signal();
  support::error result = f.Wait();
  gaveUp = true;
  EXPECT_TRUE(errs::HasCode(result, "ERR::TIME::OUT")) << result.Error();
  EXPECT_TRUE(f.Logged(lumber::Level::Error, "Graceful timeout exceeded. Brutally killing the application"));
  tasks.join();
}

}  // namespace
}  // namespace quorvex::cmd
