// A one-line progress bar with a description: a bar of known length with a
// count, or, for an indeterminate length (-1), a turning frame advanced by a
// ticking task. A hidden bar draws nothing but keeps its count and still
// fires its completion action.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "support/channel.h"
#include "support/peek.h"

namespace quorvex::terminal {

struct ProgressBarOptions {
  int64_t length = -1;  // -1: indeterminate
  std::string description;
  bool visible = true;
  std::function<void()> onCompletion;  // runs once, when the bar is finished
  std::FILE* out = stdout;
};

class ProgressBar {
 public:
  explicit ProgressBar(ProgressBarOptions options);
  // Ends the ticking task and fires the completion action, drawing the bar
  // where it stopped: a bar dropped unfinished never shows itself complete.
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  void Add(int64_t n);
  void Set(int64_t count);
  void Describe(std::string description);
  // Draws the bar's current state.
  void Render();
  // Marks the bar finished (once), draws it complete, fires the completion
  // action and waits for the ticking task to end.
  void Finish();
  // Erases the bar's line.
  void Clear();

  // Advances the bar by one every `interval` until the completion signal
  // arrives on `done` (or the bar is finished), on a task the bar owns.
  void StartTicking(std::shared_ptr<support::Channel<int>> done, std::chrono::milliseconds interval);

 private:
  // Tests read a hidden bar's count and whether its task still ticks.
  friend struct testing::Peek<ProgressBar>;

  // Finish (complete: the count becomes the length) or the end of a dropped
  // bar (the count stays).
  void Stop(bool complete);
  void RenderLocked();
  void WriteLocked(const std::string& text);

  ProgressBarOptions options_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  int64_t count_ = 0;
  bool completing_ = false;  // Finish has begun: the count is final
  bool finished_ = false;    // the completion action has run
  size_t frame_ = 0;
  std::thread ticker_;
  bool ticking_ = false;
};

}  // namespace quorvex::terminal
