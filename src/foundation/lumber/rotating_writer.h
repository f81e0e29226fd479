// The log file's writer: appends lines to one file and, when a write would
// take the file past its size limit, moves the file aside under a
// time-stamped name, starts a new one, compresses the old one with gzip on a
// task of its own and deletes backups older than the age limit. Only a
// regular file is written, moved or compressed: a link, folder or anything
// else at the log's name (or a backup's) is left as it is and writes fail.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/file.h"
#include "support/error.h"

namespace quorvex::lumber {

struct RotationOptions {
  uint64_t maxBytes = 25ull * 1024 * 1024;
  std::chrono::hours maxAge{28 * 24};
  bool compress = true;
  // The clock that names backups and decides their age.
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
};

class RotatingWriter {
 public:
  RotatingWriter(std::string path, RotationOptions options = {});
  // Closes the file after the pending compression and clean-up work is done.
  ~RotatingWriter();
  RotatingWriter(const RotatingWriter&) = delete;
  RotatingWriter& operator=(const RotatingWriter&) = delete;

  // The one writer of `path` in this process, shared by every logger that
  // names it, so that no two writers rotate the same file behind each other's
  // back. `options` apply when the writer is made by this call.
  static std::shared_ptr<RotatingWriter> Shared(const std::string& path, RotationOptions options = {});

  // Appends `data` as one write, rotating first when it would not fit. Data
  // larger than the limit is refused.
  support::error Write(std::string_view data);

  // The backup name for a rotation at `when`: the file name with a hyphen and
  // the UTC time (2006-01-02T15-04-05.000) before the extension.
  std::string BackupName(std::chrono::system_clock::time_point when) const;

 private:
  support::error OpenExistingOrNewLocked(uint64_t writeLen);
  support::error OpenNewLocked();
  void CloseLocked();
  support::error NotOurs() const;
  void RequestMill();
  void MillLoop();
  void MillOnce();

  const std::string path_;
  const RotationOptions options_;

  std::mutex mu_;
  platform::File file_;
  uint64_t size_ = 0;

  std::mutex millMu_;
  std::condition_variable millCv_;
  bool millRequested_ = false;
  bool stopping_ = false;
  std::thread mill_;
};

// Compresses `source` into `target` with gzip; `target` is written 0644.
// Nothing is left at `target` when it fails.
support::error GzipFile(const std::string& source, const std::string& target);

}  // namespace quorvex::lumber
