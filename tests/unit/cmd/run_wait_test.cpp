// The waiting part of the run step: which of an error, the end of the run
// and a signal decides the result, and what the signal path sends.
#include "cmd/run_wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "cmd/interrupts.h"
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
    AbortGate abort(GateDeps());
    return Wait(abort);
  }
  support::error Wait(AbortGate& abort) { return Wait(abort, interrupt); }
  support::error Wait(AbortGate& abort, const support::Context& on) {
    return WaitForRun({.logger = logger,
                       .abort = abort,
                       .cancelRun = cancelRun,
                       .timings = timings,
                       .createsNoJob = createsNoJob,
                       .pipelineEnded = pipelineEnded},
                      on, errors, done);
  }

  AbortGate::Deps GateDeps() {
    return {.jobID = jobID, .tracker = jobs, .aborter = jobs, .logger = logger, .abortLimit = timings.abortLimit};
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
  EXPECT_EQ(errs::AsErr(result)->Message, "The run was interrupted.") << "no abort was due, so none failed";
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
    // The words follow the service's answer.
    EXPECT_EQ(errs::AsErr(result)->Message, abortFails ? "Job abort failed." : "The run was interrupted.");
    EXPECT_EQ(f.jobs.Aborted(), std::vector<std::string>{"job-42"});
    EXPECT_EQ(f.Logged(lumber::Level::Error, "Unable to abort job: service said no"), abortFails);
    EXPECT_EQ(f.Logged(lumber::Level::Info, "Job aborted"), !abortFails);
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

// Once the job has ended there is nothing to abort: the signal stops the
// run's waits and sends nothing, and nothing about an abort is said.
TEST(RunWaitTest, ASignalOnceTheJobHasEndedSendsNoAbort) {
  RunWaitFixture f;
  f.jobID.Set("job-done");
  f.jobs.ended = true;
  std::thread tasks = TasksEndingOnCancel(f);
  f.signal();
  support::error result = f.Wait();
  tasks.join();
  EXPECT_EQ(errs::AsErr(result)->Message, "The run was interrupted.");
  EXPECT_TRUE(f.jobs.Aborted().empty());
  EXPECT_TRUE(f.logger.Messages(lumber::Level::Error).empty());
  EXPECT_FALSE(f.Logged(lumber::Level::Info, "Job aborted"));
  EXPECT_TRUE(f.runCtx.Done());
}

// The run's signal path and the process's interrupt policy wired as main
// wires them, the abort's answer held by the service until the test lets it
// go, so that both paths meet while it is on its way.
struct TwoPaths {
  RunWaitFixture f;
  std::FILE* notices = std::tmpfile();
  Interrupts interrupts{notices, {.sameInterrupt = 100ms, .abortBound = 30s}};
  AbortGate abort{f.GateDeps()};
  Interrupts::Registration run = interrupts.RunUnderWay();
  Interrupts::Registration owed = interrupts.Owe(abort);
  support::Context held;
  support::CancelHandle release;
  const std::chrono::steady_clock::time_point first = std::chrono::steady_clock::now();

  TwoPaths() {
    std::tie(held, release) = support::WithCancel(support::Context::Background());
    f.jobs.hold = held;
  }
  ~TwoPaths() { std::fclose(notices); }
  bool AbortOnItsWay() {
    return testing::WaitUntil([&] { return f.jobs.Aborted().size() == 1; });
  }
};

// The signal path sent the abort; a second interrupt a second later waits
// for its answer rather than sending another, then ends the process.
TEST(RunWaitTest, ASecondInterruptWaitsForTheAbortTheSignalPathSent) {
  TwoPaths p;
  p.f.jobID.Set("job-1");
  std::thread tasks = TasksEndingOnCancel(p.f);
  ASSERT_EQ(p.interrupts.Take({.signal = SIGINT, .takenAt = p.first}), Interrupts::Verdict::Continue);
  support::error result;
  std::thread signalPath([&] { result = p.f.Wait(p.abort, p.interrupts.Root()); });
  ASSERT_TRUE(p.AbortOnItsWay());
  std::atomic<bool> ended{false};
  std::thread second([&] {
    EXPECT_EQ(p.interrupts.Take({.signal = SIGINT, .takenAt = p.first + 1s}), Interrupts::Verdict::EndNow);
    ended = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(ended.load()) << "the process waits for the abort's answer";
  p.release();
  second.join();
  signalPath.join();
  tasks.join();
  EXPECT_EQ(p.f.jobs.Aborted(), std::vector<std::string>{"job-1"});
  EXPECT_EQ(errs::AsErr(result)->Message, "The run was interrupted.");
}

// A job made after the first interrupt, noticed first by a second one: the
// second interrupt sends the abort, and the signal path takes its answer.
TEST(RunWaitTest, TheSignalPathTakesTheAnswerOfTheAbortASecondInterruptSent) {
  TwoPaths p;
  std::thread tasks = TasksEndingOnCancel(p.f);
  ASSERT_EQ(p.interrupts.Take({.signal = SIGINT, .takenAt = p.first}), Interrupts::Verdict::Continue);
  p.f.jobID.Set("late-job");
  std::thread second(
      [&] { EXPECT_EQ(p.interrupts.Take({.signal = SIGTERM, .takenAt = p.first + 1s}), Interrupts::Verdict::EndNow); });
  ASSERT_TRUE(p.AbortOnItsWay());
  support::error result;
  std::thread signalPath([&] { result = p.f.Wait(p.abort, p.interrupts.Root()); });
  p.release();
  second.join();
  signalPath.join();
  tasks.join();
  EXPECT_EQ(p.f.jobs.Aborted(), std::vector<std::string>{"late-job"});
  EXPECT_EQ(errs::AsErr(result)->Message, "The run was interrupted.");
  EXPECT_EQ(p.f.logger.Messages(lumber::Level::Info), std::vector<std::string>{"Job aborted"});
}

// A service that holds the abort holds the process no longer than the bound
// after the second interrupt; still only the one abort went out.
TEST(RunWaitTest, ASecondInterruptEndsTheProcessAtTheBoundWhileTheAbortIsHeld) {
  TwoPaths p;
  p.f.jobID.Set("job-held");
  std::thread tasks = TasksEndingOnCancel(p.f);
  Interrupts bounded(p.notices, {.sameInterrupt = 100ms, .abortBound = 50ms});
  auto run = bounded.RunUnderWay();
  auto owed = bounded.Owe(p.abort);
  // The first came a second ago; the second comes now.
  ASSERT_EQ(bounded.Take({.signal = SIGINT, .takenAt = p.first - 1s}), Interrupts::Verdict::Continue);
  support::error result;
  std::thread signalPath([&] { result = p.f.Wait(p.abort, bounded.Root()); });
  ASSERT_TRUE(p.AbortOnItsWay());
  EXPECT_EQ(bounded.Take({.signal = SIGINT, .takenAt = std::chrono::steady_clock::now()}), Interrupts::Verdict::EndNow);
  EXPECT_EQ(p.f.jobs.Aborted(), std::vector<std::string>{"job-held"});
  p.release();
  signalPath.join();
  tasks.join();
}

}  // namespace
}  // namespace quorvex::cmd
