// The console line of an upload in progress: "Uploaded <done> of <total>",
// redrawn in place at most a few times a second, ended by a line break.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace quorvex::storage {

class UploadProgress {
 public:
  UploadProgress(std::FILE* out, bool enabled, std::string totalText)
      : out_(out), enabled_(enabled), total_(std::move(totalText)) {}
  ~UploadProgress() { Finish(); }
  UploadProgress(const UploadProgress&) = delete;
  UploadProgress& operator=(const UploadProgress&) = delete;

  // Counts bytes sent; safe from several threads.
  void Add(uint64_t n);
  // Sets the count (a transfer that starts again).
  void Set(uint64_t done);
  // Draws the last state and ends the line, once, if anything was drawn.
  void Finish();

 private:
  void DrawLocked(bool force);

  std::FILE* out_;
  bool enabled_;
  std::string total_;
  std::mutex mu_;
  uint64_t done_ = 0;
  bool drawn_ = false;
  bool finished_ = false;
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace quorvex::storage
