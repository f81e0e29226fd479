/*
 * Draws the spinner on a worker thread that shares the mutex and condition variable with Start and
 * Stop. Start sets active_ and hides the cursor while it holds the lock, so Run's first frame
 * waits until setup is done. Stop clears active_ under the lock and writes the closing output,
 * then wakes and joins the task outside it. A spinner that cannot draw is marked quiet and writes
 * only its final text at Stop.
 */
#include "foundation/terminal/spinner.h"

#include "foundation/terminal/drawing.h"
#include "platform/console_output.h"
#include "support/start_thread.h"

namespace quorvex::terminal {
namespace {

constexpr const char* kHideCursor = "\x1b[?25l";
constexpr const char* kShowCursor = "\x1b[?25h";
constexpr const char* kSpinnerEraseLine = "\r\x1b[K";

}  // namespace

const std::vector<std::string>& SpinnerFrames() {
  static const std::vector<std::string> frames = {"\u280b", "\u2819", "\u2839", "\u2838", "\u283c",
                                                  "\u2834", "\u2826", "\u2827", "\u2807", "\u280f"};
  return frames;
}

Spinner::Spinner(std::FILE* out, std::chrono::milliseconds interval, std::vector<std::string> frames)
    : out_(out), interval_(interval), frames_(std::move(frames)) {}

Spinner::~Spinner() {
  Stop();
}

void Spinner::SetPrefix(std::string prefix) {
  std::lock_guard<std::mutex> lock(mu_);
  prefix_ = std::move(prefix);
}

void Spinner::SetFinalMessage(std::string text) {
  std::lock_guard<std::mutex> lock(mu_);
  final_ = std::move(text);
}

void Spinner::Start() {
  std::lock_guard<std::mutex> lock(mu_);
  // A null output never starts and never goes quiet, so Stop writes nothing for it.
  if (active_ || out_ == nullptr) return;
  if (frames_.empty() || !DrawsOn(out_)) {
    quiet_ = true;
    return;
  }
  if (task_.joinable()) task_.join();  // a task of an earlier run has ended already
  auto task = support::StartThread([this] { Run(); });
  if (!task.ok()) {
    // No thread to draw with: the final text alone shows, as off a console.
    quiet_ = true;
    return;
  }
  // The task waits for the lock, held until the spinner is set.
  active_ = true;
  WriteLocked(kHideCursor);
  task_ = std::move(*task);
}

void Spinner::Stop() {
  std::thread task;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (active_) {
      active_ = false;
      WriteLocked(kShowCursor);
      EraseLocked();
      if (!final_.empty()) WriteLocked(final_);
    } else if (quiet_ && !final_.empty()) {
      // Quiet output always ends with a line break; drawn output writes final_ exactly as given
      // after the erase.
      WriteLocked(final_.ends_with('\n') ? final_ : final_ + "\n");
    }
    // Resetting quiet_ means a second Stop without a new Start writes nothing.
    quiet_ = false;
    task = std::move(task_);
  }
  cv_.notify_all();
  // The join happens outside the lock, so Run can wake, see active_ false and release the mutex.
  if (task.joinable()) task.join();
}

void Spinner::Run() {
  std::unique_lock<std::mutex> lock(mu_);
  // Run holds the lock except while it waits, so a new prefix shows on the next frame. The index
  // wraps by the frame count, which Start only allows when it is non-zero.
  for (size_t i = 0; active_; i = (i + 1) % frames_.size()) {
    EraseLocked();
    WriteLocked("\r" + prefix_ + frames_[i]);
    // The wait ends early once Stop clears active_, so Stop never sits out a full interval.
    cv_.wait_for(lock, interval_, [this] { return !active_; });
  }
}

void Spinner::EraseLocked() {
  WriteLocked(kSpinnerEraseLine);
}

void Spinner::WriteLocked(const std::string& text) {
  (void)platform::WriteOutput(out_, text);
}

}  // namespace quorvex::terminal
