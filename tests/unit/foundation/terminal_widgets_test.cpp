#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <thread>

#include "common/wait_until.h"
#include "common/recording_logger.h"
#include "foundation/lumber/lumber.h"
#include "foundation/terminal/progress_bar.h"
#include "foundation/terminal/spinner.h"
#include "foundation/terminal/terminal_helper.h"
#include "support/channel.h"
#include "support/context.h"
#include "support/peek.h"
#include "terminal_test_support.h"

namespace quorvex::testing {

// What a bar keeps to itself: its count (a hidden bar draws none), whether it
// has finished, and whether its ticking task still runs.
template <>
struct Peek<terminal::ProgressBar> {
  static int64_t Count(const terminal::ProgressBar& bar) {
    std::lock_guard<std::mutex> lock(bar.mu_);
    return bar.count_;
  }
  static bool Finished(const terminal::ProgressBar& bar) {
    std::lock_guard<std::mutex> lock(bar.mu_);
    return bar.finished_;
  }
  static bool Ticking(const terminal::ProgressBar& bar) {
    std::lock_guard<std::mutex> lock(bar.mu_);
    return bar.ticking_;
  }
};

}  // namespace quorvex::testing

namespace quorvex::terminal {
namespace {

using BarPeek = quorvex::testing::Peek<ProgressBar>;

int64_t CountOf(const ProgressBar& bar) {
  return BarPeek::Count(bar);
}

bool IsFinished(const ProgressBar& bar) {
  return BarPeek::Finished(bar);
}

bool IsTicking(const ProgressBar& bar) {
  return BarPeek::Ticking(bar);
}

using namespace std::chrono_literals;
using quorvex::testing::Pipe;
using quorvex::testing::Pty;
using quorvex::testing::ScopedEnv;
using quorvex::testing::WaitUntil;

TerminalHelper Helper(std::FILE* out, std::optional<std::string> ci, lumber::Logger* logger = nullptr) {
  ScopedEnv env("CI", std::move(ci));
  return TerminalHelper(logger, TerminalOptions{out, 2ms, 1ms});
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(TerminalSpinner, DrawsOnATerminal) {
  const ScopedEnv term("TERM", "xterm");
  Pty pty;
  ASSERT_TRUE(pty.ok());
  const TerminalHelper t = Helper(pty.out(), std::nullopt);
  auto spinner = t.StartSpinner("Loading ");
  std::string drawn;
  ASSERT_TRUE(WaitUntil([&] {
    drawn += pty.Read(5ms);
    return Count(drawn, "\rLoading ") >= 3;
  }));
  t.StopSpinner(spinner, "Loaded\n");
  drawn += pty.ReadUntil("Loaded\n");

  EXPECT_EQ(drawn.rfind("\x1b[?25l", 0), 0u) << "the cursor is hidden first";
  // Frames in their order, each after the prefix on a freshly erased line.
  const auto& frames = SpinnerFrames();
  EXPECT_NE(drawn.find("\r\x1b[K\rLoading " + frames[0]), std::string::npos);
  EXPECT_NE(drawn.find("\r\x1b[K\rLoading " + frames[1]), std::string::npos);
  EXPECT_LT(drawn.find("Loading " + frames[0]), drawn.find("Loading " + frames[1]));
  // Stopping shows the cursor, erases the line and writes the final text last.
  EXPECT_TRUE(drawn.ends_with("\x1b[?25h\r\x1b[KLoaded\n")) << drawn;
  // Nothing is drawn after the stop.
  EXPECT_EQ(pty.Read(20ms), "");
}

// On a pipe only the outcome is written, once, as a plain line.
TEST(TerminalSpinner, OnAPipeWritesOnlyItsFinalTextAsALine) {
  struct Case {
    const char* finalText;
    const char* written;
  };
  const Case cases[] = {{"Loaded\n", "Loaded\n"}, {"x Failed - Error", "x Failed - Error\n"}, {"", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.finalText);
    Pipe pipe;
    const TerminalHelper t = Helper(pipe.out(), std::nullopt);
    auto spinner = t.StartSpinner("Loading ");
    // Nothing to wait for: a few frame intervals pass in which nothing may be drawn.
    std::this_thread::sleep_for(10ms);
    t.StopSpinner(spinner, c.finalText);
    spinner.reset();  // stopping again writes nothing more
    EXPECT_EQ(pipe.Read(), c.written);
  }
}

TEST(TerminalSpinner, UpdateChangesThePrefixAndRestartIsPossible) {
  const ScopedEnv term("TERM", "xterm");
  Pty pty;
  ASSERT_TRUE(pty.ok());
  const TerminalHelper t = Helper(pty.out(), std::nullopt);
  auto spinner = t.StartSpinner("one ");
  spinner->SetPrefix("two ");
  std::string drawn;
  ASSERT_TRUE(WaitUntil([&] {
    drawn += pty.Read(5ms);
    return drawn.find("\rtwo ") != std::string::npos;
  }));
  t.StopSpinner(spinner, "");
  pty.ReadUntil("\x1b[?25h");  // the stop shows the cursor again
  spinner->Start();
  std::string restarted;
  EXPECT_TRUE(WaitUntil([&] {
    restarted += pty.Read(5ms);
    return restarted.find("\rtwo ") != std::string::npos;
  })) << "a stopped spinner draws again once restarted";
  spinner.reset();  // the last handle stops it and ends its task
}

TEST(TerminalProgress, HiddenUnderCIButStillCompletes) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  const TerminalHelper t = Helper(pty.out(), "true");
  auto [bar, done] = t.CreateProgress(5, "Running Job");
  t.StartProgress(bar, done, 5);
  bar->Add(2);
  t.StopProgress(bar);
  EXPECT_EQ(pty.Read(20ms), "");
  EXPECT_EQ(done->TryReceive(), std::optional<int>(1));

  auto indeterminate = t.CreateProgress(-1, "Running Job");
  t.StartProgress(indeterminate.bar, indeterminate.done, -1);
  ASSERT_TRUE(WaitUntil([&] { return CountOf(*indeterminate.bar) >= 2; }));
  t.StopProgress(indeterminate.bar);
  EXPECT_FALSE(IsTicking(*indeterminate.bar));
  EXPECT_EQ(pty.Read(20ms), "");
}

TEST(TerminalProgress, DrawsOutsideCI) {
  const ScopedEnv term("TERM", "xterm");
  Pty pty;
  ASSERT_TRUE(pty.ok());
  const TerminalHelper t = Helper(pty.out(), std::nullopt);
  auto [bar, done] = t.CreateProgress(4, "Running Job");
  bar->Set(1);
  const std::string drawn = pty.ReadUntil("(1/4)");
  EXPECT_NE(drawn.find("Running Job"), std::string::npos);
  EXPECT_NE(drawn.find("(1/4)"), std::string::npos);
  t.StopProgress(bar);
  EXPECT_TRUE(pty.ReadUntil("\r\x1b[K").ends_with("\r\x1b[K")) << "the line is cleared at the end";
  EXPECT_EQ(done->TryReceive(), std::optional<int>(1));
}

TEST(TerminalProgress, ADroppedBarShowsWhereItStopped) {
  const ScopedEnv term("TERM", "xterm");
  Pty pty;
  ASSERT_TRUE(pty.ok());
  const TerminalHelper t = Helper(pty.out(), std::nullopt);
  std::shared_ptr<support::Channel<int>> done;
  {
    auto progress = t.CreateProgress(10, "Running Job");
    done = progress.done;
    progress.bar->Set(3);
  }  // dropped, as when a run ends early
  const std::string drawn = pty.ReadUntil("30% |");
  EXPECT_NE(drawn.find("30% |"), std::string::npos) << drawn;
  EXPECT_EQ(drawn.find("100%"), std::string::npos) << drawn;
  EXPECT_EQ(drawn.find("(10/10)"), std::string::npos) << drawn;
  EXPECT_EQ(done->TryReceive(), std::optional<int>(1)) << "whoever waits on the bar is still released";
}

// Only a console is drawn on. A pipe, a file or a dumb terminal gets the
// messages of the stage lines, each once, and the outcome of a spinner: no
// frame, no carriage return, no escape sequence, also after the bar stops.
TEST(TerminalProgress, NoConsoleGetsEachMessageOnceAndNoCursorControl) {
  struct Case {
    const char* name;
    bool pty;
    const char* term;
  };
  const Case cases[] = {{"a pipe", false, "xterm"}, {"a dumb terminal", true, "dumb"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ScopedEnv term("TERM", c.term);
    Pty pty;
    Pipe pipe;
    ASSERT_TRUE(!c.pty || pty.ok());
    std::FILE* out = c.pty ? pty.out() : pipe.out();
    auto read = [&] { return c.pty ? pty.Read(20ms) : pipe.Read(20ms); };
    const TerminalHelper t = Helper(out, std::nullopt);

    auto fixed = t.CreateProgress(2, "Running Job");
    t.StartProgress(fixed.bar, fixed.done, 2);
    fixed = t.UpdateProgressbar(support::Context::Background(), fixed.bar, 2, 1, "stage one", fixed.done, "1/2");
    fixed = t.UpdateProgressbar(support::Context::Background(), fixed.bar, 2, 2, "stage two", fixed.done, "2/2");
    t.StopProgress(fixed.bar);
    auto spin = t.CreateProgress(-1, "Running Job");
    t.StartProgress(spin.bar, spin.done, -1);
    ASSERT_TRUE(WaitUntil([&] { return CountOf(*spin.bar) >= 2; })) << "the hidden bar still ticks";
    spin = t.UpdateProgressbar(support::Context::Background(), spin.bar, -1, 3, "stage three", spin.done, "3/4");
    t.StopProgress(spin.bar);
    EXPECT_TRUE(IsFinished(*spin.bar) && !IsTicking(*spin.bar)) << "a hidden bar still completes";
    auto spinner = t.StartSpinner("Uploading ");
    t.StopSpinner(spinner, "Uploaded");

    EXPECT_EQ(read(), "stage one\nstage two\nstage three\nUploaded\n");
  }
}

// A bar of known length starts no task; an indeterminate one ticks until it
// is stopped and then stays still, its task gone.
TEST(TerminalProgress, TickingTask) {
  Pipe pipe;
  const TerminalHelper t = Helper(pipe.out(), std::nullopt);
  auto fixed = t.CreateProgress(3, "d");
  t.StartProgress(fixed.bar, fixed.done, 3);
  EXPECT_FALSE(IsTicking(*fixed.bar));

  auto spin = t.CreateProgress(-1, "d");
  t.StartProgress(spin.bar, spin.done, -1);
  EXPECT_TRUE(IsTicking(*spin.bar));
  ASSERT_TRUE(WaitUntil([&] { return CountOf(*spin.bar) >= 3; }));
  t.StopProgress(spin.bar);
  EXPECT_FALSE(IsTicking(*spin.bar));
  const int64_t after = CountOf(*spin.bar);
  // Nothing to wait for: a few tick intervals pass in which the count must not move.
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(CountOf(*spin.bar), after);
  // The ticking task took the completion signal.
  EXPECT_EQ(spin.done->TryReceive(), std::nullopt);
}

TEST(TerminalProgress, UpdateReplacesTheBar) {
  Pipe pipe;
  testing::RecordingLogger log;
  const TerminalHelper t = Helper(pipe.out(), "true", &log);

  // Known length: the message goes to the console only; the new bar holds the count.
  auto first = t.CreateProgress(4, "Running Job");
  auto second = t.UpdateProgressbar(support::Context::Background(), first.bar, 4, 2, "stage 1 done 50%", first.done,
                                    "Running Job");
  EXPECT_TRUE(IsFinished(*first.bar));
  EXPECT_EQ(first.done->TryReceive(), std::optional<int>(1));
  EXPECT_NE(second.bar, first.bar);
  EXPECT_EQ(CountOf(*second.bar), 2);
  EXPECT_EQ(pipe.Read(), "stage 1 done 50%\n");
  EXPECT_TRUE(log.Entries().empty());

  // Indeterminate: the message is logged at info and the new bar ticks.
  auto spin = t.CreateProgress(-1, "Running Job");
  t.StartProgress(spin.bar, spin.done, -1);
  auto next =
      t.UpdateProgressbar(support::Context::Background(), spin.bar, -1, 7, "stage %s", spin.done, "Running Job");
  EXPECT_FALSE(IsTicking(*spin.bar));
  EXPECT_EQ(log.Messages(lumber::Level::Info), std::vector<std::string>{"stage %s\n"});
  EXPECT_TRUE(IsTicking(*next.bar));
  EXPECT_GE(CountOf(*next.bar), 7);
  t.StopProgress(next.bar);
  EXPECT_FALSE(IsTicking(*next.bar));
}

TEST(TerminalProgress, UpdateWithEndedContextLeavesTheBar) {
  Pipe pipe;
  const TerminalHelper t = Helper(pipe.out(), std::nullopt);
  auto [ctx, cancel] = support::WithCancel(support::Context::Background());
  cancel();
  auto current = t.CreateProgress(3, "d");
  auto same = t.UpdateProgressbar(ctx, current.bar, 3, 1, "m", current.done, "d");
  EXPECT_EQ(same.bar, current.bar);
  EXPECT_FALSE(IsFinished(*current.bar));
  // Nothing was held, so the helper's next update goes through as usual.
  auto next = t.UpdateProgressbar(support::Context::Background(), current.bar, 3, 1, "m", current.done, "d");
  EXPECT_TRUE(IsFinished(*current.bar));
  EXPECT_EQ(CountOf(*next.bar), 1);
}

}  // namespace
}  // namespace quorvex::terminal
