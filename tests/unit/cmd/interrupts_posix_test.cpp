// The process's interrupt policy (which signals are one interrupt, what a
// second one does) and the one-abort gate that a run's signal path and a
// second interrupt share. POSIX: the hang-up is a signal of its own there.
#include "cmd/interrupts.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cmd/abort_gate.h"
#include "common/own_process.h"
#include "common/recording_logger.h"
#include "common/wait_until.h"
#include "foundation/errs/errs.h"
#include "pipeline/abort_recorder.h"
#include "platform/console_output.h"

namespace quorvex::cmd {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Verdict = Interrupts::Verdict;

using Kind = platform::BridgeMessage::Kind;

// The closed-output event in the tables, beside signal numbers (no signal
// has it).
constexpr int kClosed = 0;

// A signal, or the closed-output event, as the bridge delivers it.
platform::BridgeMessage Message(int signal, Clock::time_point takenAt) {
  if (signal == kClosed) return {.kind = Kind::OutputClosed, .takenAt = takenAt};
  return {.kind = Kind::Signal, .signal = signal, .takenAt = takenAt};
}

// What a run owes, as the policy sees it: each settling is recorded with its
// deadline and, while `held`, waits until it is let go.
class RecordedAbort final : public DueAbort {
 public:
  void SettleBy(Clock::time_point deadline) override {
    {
      std::lock_guard lock(mu_);
      deadlines_.push_back(deadline);
    }
    entered = true;
    if (held) {
      EXPECT_TRUE(testing::WaitUntil([this] { return letGo.load(); }));
    }
  }
  std::vector<Clock::time_point> Deadlines() {
    std::lock_guard lock(mu_);
    return deadlines_;
  }
  bool held = false;
  std::atomic<bool> entered{false};
  std::atomic<bool> letGo{false};

 private:
  std::mutex mu_;
  std::vector<Clock::time_point> deadlines_;
};

// Everything a notice says, read back.
std::string Said(std::FILE* notices) {
  std::rewind(notices);
  std::string text;
  char buf[256];
  while (size_t n = std::fread(buf, 1, sizeof buf, notices)) text.append(buf, n);
  return text;
}

struct Taken {
  int number;
  std::chrono::milliseconds after;  // the first's moment plus this
  Verdict verdict;
};

struct PolicyCase {
  const char* name;
  bool runUnderWay;
  bool owes;
  std::vector<Taken> signals;
  size_t settled;  // how many second interrupts settled the due abort
};

// Which signals are one interrupt and what ends the process, decided by the
// moments the signals were taken, with the product's window and bound.
TEST(Interrupts, WhatEachSignalMeans) {
  const PolicyCase cases[] = {
      {"a launcher's doubled Ctrl-C",
       true,
       true,
       {{SIGINT, 0ms, Verdict::Continue}, {SIGINT, 1ms, Verdict::Continue}},
       0},
      {"interrupt and terminate 1 ms apart",
       true,
       true,
       {{SIGINT, 0ms, Verdict::Continue}, {SIGTERM, 1ms, Verdict::Continue}},
       0},
      {"a hang-up and an interrupt together",
       true,
       true,
       {{SIGHUP, 0ms, Verdict::Continue}, {SIGINT, 2ms, Verdict::Continue}, {SIGTERM, 3ms, Verdict::Continue}},
       0},
      {"the window's last moment",
       true,
       true,
       {{SIGINT, 0ms, Verdict::Continue}, {SIGTERM, 100ms, Verdict::Continue}},
       0},
      {"a second interrupt past the window",
       true,
       true,
       {{SIGINT, 0ms, Verdict::Continue}, {SIGINT, 101ms, Verdict::EndNow}},
       1},
      {"a second interrupt with nothing owed",
       true,
       false,
       {{SIGINT, 0ms, Verdict::Continue}, {SIGTERM, 2s, Verdict::EndNow}},
       0},
      {"a second interrupt outside a run",
       false,
       false,
       {{SIGINT, 0ms, Verdict::Continue}, {SIGINT, 2s, Verdict::EndNow}},
       0},
      {"hang-ups of a closed terminal",
       true,
       true,
       {{SIGHUP, 0ms, Verdict::Continue}, {SIGHUP, 2s, Verdict::Continue}},
       0},
      {"an interrupt after a hang-up",
       true,
       true,
       {{SIGHUP, 0ms, Verdict::Continue}, {SIGINT, 2s, Verdict::EndNow}},
       1},
      {"a closed output stops a run", true, true, {{kClosed, 0ms, Verdict::Continue}}, 0},
      {"a closed output after an interrupt",
       true,
       true,
       {{SIGINT, 0ms, Verdict::Continue}, {kClosed, 2s, Verdict::Continue}},
       0},
      {"an interrupt after a closed output",
       true,
       true,
       {{kClosed, 0ms, Verdict::Continue}, {SIGINT, 2s, Verdict::EndNow}},
       1},
      {"a closed output outside a run", false, false, {{kClosed, 0ms, Verdict::EndNow}}, 0},
  };
  for (const auto& c : cases) {
    std::FILE* notices = std::tmpfile();
    ASSERT_NE(notices, nullptr);
    Interrupts interrupts(notices);
    RecordedAbort due;
    std::optional<Interrupts::Registration> run, owed;
    if (c.runUnderWay) run.emplace(interrupts.RunUnderWay());
    if (c.owes) owed.emplace(interrupts.Owe(due));
    const Clock::time_point first = Clock::now();
    for (size_t i = 0; i < c.signals.size(); ++i) {
      const Taken& s = c.signals[i];
      EXPECT_EQ(interrupts.Take(Message(s.number, first + s.after)), s.verdict) << c.name << ", signal " << i;
      if (i == 0 && s.verdict == Verdict::Continue) {
        EXPECT_TRUE(interrupts.Root().Done()) << c.name;
      }
    }
    const auto deadlines = due.Deadlines();
    ASSERT_EQ(deadlines.size(), c.settled) << c.name;
    // The bound runs from the moment the second interrupt came.
    if (c.settled == 1) {
      EXPECT_EQ(deadlines[0], first + c.signals.back().after + 5s) << c.name;
    }
    // A run that a signal stops says so once; a closed output is no key
    // pressed, and a command that is no run says nothing.
    const std::string said = Said(notices);
    const bool stopped = c.signals.front().verdict == Verdict::Continue;
    const bool bySignal = c.signals.front().number != kClosed;
    EXPECT_EQ(said,
              c.runUnderWay && stopped && bySignal ? "Stopping the run. Press Ctrl-C again to end it at once.\n" : "")
        << c.name;
    std::fclose(notices);
  }
}

// Two signals taken 1 ms apart are one interrupt even when the thread that
// hands them over gets round to the second long after.
TEST(Interrupts, TheWindowRunsBetweenTheMomentsTheSignalsWereTaken) {
  Interrupts interrupts(nullptr, {.sameInterrupt = 100ms, .abortBound = 5s});
  const Clock::time_point first = Clock::now();
  EXPECT_EQ(interrupts.Take(Message(SIGINT, first)), Verdict::Continue);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(interrupts.Take(Message(SIGINT, first + 1ms)), Verdict::Continue);
  EXPECT_EQ(interrupts.Take(Message(SIGINT, first + 150ms)), Verdict::EndNow);
}

// A run may take the closed output itself (it looks before its job is
// made); the bridge then delivers the same event, possibly once the run has
// left: the process goes on to the run's own end, not out at once.
TEST(Interrupts, TheClosedOutputIsTakenOnce) {
  Interrupts interrupts(nullptr);
  const Clock::time_point first = Clock::now();
  {
    auto run = interrupts.RunUnderWay();
    EXPECT_EQ(interrupts.Take(Message(kClosed, first)), Verdict::Continue);
    EXPECT_TRUE(interrupts.Root().Done());
  }
  EXPECT_EQ(interrupts.Take(Message(kClosed, first + 1ms)), Verdict::Continue);
  EXPECT_EQ(interrupts.Take(Message(kClosed, first + 2s)), Verdict::Continue);
  // A signal after it is a user who stopped waiting.
  EXPECT_EQ(interrupts.Take(Message(SIGINT, first + 3s)), Verdict::EndNow);
}

// A run asks before its job is made: an output whose reader has gone is
// found without a write, taken there and then (the root context has ended
// when the answer comes), and said nowhere but in the run's log.
int AskingAboutAnOutputWhoseReaderHasGone() {
  std::FILE* notices = std::tmpfile();
  if (notices == nullptr) return 1;
  Interrupts interrupts(notices);
  auto run = interrupts.RunUnderWay();
  if (!interrupts.OutputsOpen() || interrupts.Root().Done()) return 2;
  int fds[2];
  if (::pipe(fds) != 0 || ::dup2(fds[1], 1) != 1) return 3;
  ::close(fds[0]);
  ::close(fds[1]);
  if (interrupts.OutputsOpen()) return 4;
  if (!interrupts.Root().Done()) return 5;
  if (platform::ClosedOutput() != platform::Output::StandardOutput) return 6;
  if (!Said(notices).empty()) return 7;
  if (interrupts.OutputsOpen()) return 8;
  return 0;
}

TEST(Interrupts, ARunThatAsksFindsAnOutputThatHasGoneAndStops) {
  testing::InAProcessOfItsOwn(AskingAboutAnOutputWhoseReaderHasGone);
}

// A second interrupt that settles the run's abort holds the run's end (and
// the abort with it) until it is done.
TEST(Interrupts, TheEndOfWhatARunOwesWaitsForASettlingUnderWay) {
  std::FILE* notices = std::tmpfile();
  ASSERT_NE(notices, nullptr);
  Interrupts interrupts(notices);
  RecordedAbort due;
  due.held = true;
  auto run = interrupts.RunUnderWay();
  std::optional<Interrupts::Registration> owed(interrupts.Owe(due));
  const Clock::time_point first = Clock::now();
  ASSERT_EQ(interrupts.Take(Message(SIGINT, first)), Verdict::Continue);
  Verdict verdict = Verdict::Continue;
  std::thread second([&] { verdict = interrupts.Take(Message(SIGINT, first + 1s)); });
  ASSERT_TRUE(testing::WaitUntil([&] { return due.entered.load(); }));
  std::atomic<bool> left{false};
  bool settledBeforeLeaving = false;
  std::thread runEnds([&] {
    owed.reset();
    settledBeforeLeaving = due.letGo.load();
    left = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(left.load());
  due.letGo = true;
  second.join();
  runEnds.join();
  EXPECT_EQ(verdict, Verdict::EndNow);
  EXPECT_TRUE(settledBeforeLeaving);
  std::fclose(notices);
}

struct GateFixture {
  testing::RecordingLogger logger;
  core::JobIDCell jobID;
  testing::AbortRecorder jobs;
  AbortGate gate{{.jobID = jobID, .tracker = jobs, .aborter = jobs, .logger = logger, .abortLimit = 30s}};
  support::Context held;
  support::CancelHandle release;

  GateFixture() {
    std::tie(held, release) = support::WithCancel(support::Context::Background());
    jobs.hold = held;
  }
  bool Logged(lumber::Level level, const std::string& text) const {
    for (const auto& message : logger.Messages(level)) {
      if (message.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

// The abort is sent once, whoever asks first: a later caller waits for the
// answer on its way and shares it, or gives up when its own bound ends.
TEST(AbortGate, SendsOneAbortAndEveryCallerSharesItsAnswer) {
  for (bool fails : {false, true}) {
    GateFixture f;
    if (fails) f.jobs.abortErr = support::New("service said no");
    f.jobID.Set("job-1");
    AbortGate::Outcome first = AbortGate::Outcome::NoJob;
    std::thread sender([&] { first = f.gate.Abort(support::Context::Background()); });
    ASSERT_TRUE(testing::WaitUntil([&] { return f.jobs.Aborted().size() == 1; }));

    // A caller whose bound has already ended does not wait, nor send.
    auto [ended, end] = support::WithCancel(support::Context::Background());
    end();
    EXPECT_EQ(f.gate.Abort(ended), AbortGate::Outcome::Unanswered);
    // One whose bound ends while the answer is held gives up then.
    f.gate.SettleBy(Clock::now() + 20ms);

    AbortGate::Outcome later = AbortGate::Outcome::NoJob;
    std::thread waiter([&] { later = f.gate.Abort(support::Context::Background()); });
    f.release();
    sender.join();
    waiter.join();
    const auto answered = fails ? AbortGate::Outcome::Failed : AbortGate::Outcome::Aborted;
    EXPECT_EQ(first, answered);
    EXPECT_EQ(later, answered);
    EXPECT_EQ(f.gate.Abort(support::Context::Background()), answered);
    EXPECT_EQ(f.jobs.Aborted(), std::vector<std::string>{"job-1"});
    // "Job aborted" only when the service answered.
    EXPECT_EQ(f.Logged(lumber::Level::Info, "Job aborted"), !fails);
    EXPECT_EQ(f.Logged(lumber::Level::Error, "Unable to abort job: service said no"), fails);
  }
}

// The abort's fate is said whatever it is: an abort that gets no answer
// within its own time is said as such (with the time it was given), never
// as a connection problem; a settling whose bound ends while the answer is
// awaited says so before the process ends; a refusal is said as it came.
TEST(AbortGate, SaysTheAbortsFateWhateverItIs) {
  {
    GateFixture f;
    f.jobs.stall = true;
    AbortGate gate({.jobID = f.jobID, .tracker = f.jobs, .aborter = f.jobs, .logger = f.logger, .abortLimit = 50ms});
    f.jobID.Set("job-1");
    EXPECT_EQ(gate.Abort(support::Context::Background()), AbortGate::Outcome::Unanswered);
    EXPECT_TRUE(
        f.Logged(lumber::Level::Error,
                 "Unable to abort job: the service did not answer the abort within 50 ms: the job may still run"));
    EXPECT_EQ(f.logger.Messages(lumber::Level::Error).size(), 1u);
  }
  {
    GateFixture f;
    f.jobID.Set("job-1");
    std::thread sender([&] { (void)f.gate.Abort(support::Context::Background()); });
    ASSERT_TRUE(testing::WaitUntil([&] { return f.jobs.Aborted().size() == 1; }));
    f.gate.SettleBy(Clock::now() + 20ms);
    EXPECT_TRUE(f.Logged(lumber::Level::Error, "Unable to abort job: the service did not answer the abort within "));
    EXPECT_FALSE(f.Logged(lumber::Level::Info, "Job aborted"));
    f.release();
    sender.join();
    // The answer that came after is said too, and the abort stays one.
    EXPECT_TRUE(f.Logged(lumber::Level::Info, "Job aborted"));
    EXPECT_EQ(f.jobs.Aborted(), std::vector<std::string>{"job-1"});
  }
  {
    GateFixture f;
    f.release();
    f.jobs.abortErr = errs::ErrHTTPHost("ORCHESTRATOR_HOST", "http://127.0.0.1:1", "prod");
    f.jobID.Set("job-1");
    EXPECT_EQ(f.gate.Abort(support::Context::Background()), AbortGate::Outcome::Failed);
    EXPECT_TRUE(f.Logged(lumber::Level::Error, "Unable to abort job: ERR:HTTP:HOST     Facing problem in connecting"));
    EXPECT_FALSE(f.Logged(lumber::Level::Error, "did not answer"));
  }
}

TEST(AbortGate, SendsNothingBeforeTheJobExistsNorOnceItHasEnded) {
  GateFixture f;
  f.release();
  EXPECT_EQ(f.gate.Abort(support::Context::Background()), AbortGate::Outcome::NoJob);
  f.jobID.Set("job-2");
  f.jobs.ended = true;
  EXPECT_EQ(f.gate.Abort(support::Context::Background()), AbortGate::Outcome::JobEnded);
  f.gate.SettleBy(Clock::now() + 30s);
  EXPECT_TRUE(f.jobs.Aborted().empty());
  EXPECT_TRUE(f.logger.Messages(lumber::Level::Info).empty());
  EXPECT_TRUE(f.logger.Messages(lumber::Level::Error).empty());

  // No job yet is no verdict: the job that comes is aborted.
  GateFixture g;
  g.release();
  EXPECT_EQ(g.gate.Abort(support::Context::Background()), AbortGate::Outcome::NoJob);
  g.jobID.Set("job-3");
  EXPECT_EQ(g.gate.Abort(support::Context::Background()), AbortGate::Outcome::Aborted);
  EXPECT_EQ(g.jobs.Aborted(), std::vector<std::string>{"job-3"});
}

}  // namespace
}  // namespace quorvex::cmd
