/*
 * Keeps an upload's byte count under a mutex and redraws one console line in place, redrawing at
 * most every 200 ms unless forced. A disabled progress does nothing.
 */
#include "packaging/storage/progress.h"

#include "platform/console_output.h"
#include "support/byte_count.h"

namespace quorvex::storage {

namespace {
constexpr auto kRedraw = std::chrono::milliseconds(200);
}

void UploadProgress::Add(uint64_t n) {
  if (!enabled_) return;
  std::lock_guard lock(mu_);
  done_ += n;
  DrawLocked(false);
}

void UploadProgress::Set(uint64_t done) {
  if (!enabled_) return;
  std::lock_guard lock(mu_);
  done_ = done;
  DrawLocked(false);
}

void UploadProgress::Finish() {
  if (!enabled_) return;
  std::lock_guard lock(mu_);
  if (finished_) return;
  finished_ = true;
  if (!drawn_) return;
  DrawLocked(true);
  (void)platform::WriteOutput(out_, "\n");
}

void UploadProgress::DrawLocked(bool force) {
  const auto now = std::chrono::steady_clock::now();
  // The first draw always happens; later ones within 200 ms of the last are skipped unless forced.
  if (!force && drawn_ && now - last_ < kRedraw) return;
  last_ = now;
  // A carriage return makes the line overwrite itself; two trailing spaces and two backspaces
  // clear leftovers from a longer previous text.
  drawn_ = true;
  (void)platform::WriteOutput(
      out_, "\rUploaded " + support::ByteCountSI(static_cast<int64_t>(done_)) + " of " + total_ + "  \b\b");
}

}  // namespace quorvex::storage
