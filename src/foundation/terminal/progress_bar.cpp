#include "foundation/terminal/progress_bar.h"

#include <algorithm>

#include "foundation/terminal/spinner.h"
#include "platform/console_output.h"
#include "support/start_thread.h"

namespace quorvex::terminal {
namespace {

constexpr const char* kEraseLine = "\r\x1b[K";
constexpr int64_t kBarWidth = 40;

}  // namespace

ProgressBar::ProgressBar(ProgressBarOptions options) : options_(std::move(options)) {}

// A bar dropped before it was finished (a run that failed or was
// interrupted) shows where it stopped, never a completion that did not happen.
ProgressBar::~ProgressBar() {
  Stop(false);
}

void ProgressBar::Add(int64_t n) {
  std::lock_guard<std::mutex> lock(mu_);
  if (completing_) return;
  count_ += n;
  ++frame_;
  RenderLocked();
}

void ProgressBar::Set(int64_t count) {
  std::lock_guard<std::mutex> lock(mu_);
  if (completing_) return;
  count_ = count;
  RenderLocked();
}

void ProgressBar::Describe(std::string description) {
  std::lock_guard<std::mutex> lock(mu_);
  options_.description = std::move(description);
  if (!completing_) RenderLocked();
}

void ProgressBar::Render() {
  std::lock_guard<std::mutex> lock(mu_);
  RenderLocked();
}

void ProgressBar::Finish() {
  Stop(true);
}

void ProgressBar::Stop(bool complete) {
  std::function<void()> onCompletion;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!completing_) {
      completing_ = true;
      if (complete && options_.length >= 0) count_ = options_.length;
      RenderLocked();
      onCompletion = options_.onCompletion;
    }
  }
  // The signal is sent before the ticking task can see the bar finished, so
  // the task always finds it.
  if (onCompletion) onCompletion();
  std::thread ticker;
  {
    std::lock_guard<std::mutex> lock(mu_);
    finished_ = true;
    ticker = std::move(ticker_);
  }
  cv_.notify_all();
  if (ticker.joinable()) ticker.join();
}

void ProgressBar::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  WriteLocked(kEraseLine);
}

void ProgressBar::StartTicking(std::shared_ptr<support::Channel<int>> done, std::chrono::milliseconds interval) {
  std::lock_guard<std::mutex> starting(mu_);
  if (ticking_ || completing_) return;
  // Without a thread to tick with, the bar moves only as work is done.
  auto ticker = support::StartThread([this, done = std::move(done), interval] {
    for (;;) {
      if (done && done->TryReceive()) break;
      Add(1);
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait_for(lock, interval, [this] { return finished_; });
      // Finished: the signal is already on the queue (unless someone else
      // took it); take it and end either way.
      if (finished_) {
        lock.unlock();
        if (done) (void)done->TryReceive();
        break;
      }
    }
    std::lock_guard<std::mutex> lock(mu_);
    ticking_ = false;
  });
  if (!ticker.ok()) return;
  ticking_ = true;
  ticker_ = std::move(*ticker);
}

void ProgressBar::RenderLocked() {
  if (!options_.visible || options_.out == nullptr) return;
  std::string line = kEraseLine;
  if (!options_.description.empty()) line += options_.description + " ";
  if (options_.length < 0) {
    const auto& frames = SpinnerFrames();
    line += frames[frame_ % frames.size()];
  } else {
    const int64_t length = std::max<int64_t>(options_.length, 1);
    const int64_t shown = std::clamp<int64_t>(count_, 0, length);
    const int64_t filled = shown * kBarWidth / length;
    line += std::to_string(shown * 100 / length) + "% |" + std::string(static_cast<size_t>(filled), '#') +
            std::string(static_cast<size_t>(kBarWidth - filled), ' ') + "| (" + std::to_string(count_) + "/" +
            std::to_string(options_.length) + ")";
  }
  WriteLocked(line);
}

void ProgressBar::WriteLocked(const std::string& text) {
  if (!options_.visible || options_.out == nullptr) return;
  (void)platform::WriteOutput(options_.out, text);
}

}  // namespace quorvex::terminal
