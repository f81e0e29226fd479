// Exclusive lock on a file, shared with other processes.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/files.h"
#include "support/context.h"
#include "support/result.h"

namespace quorvex::platform {

// Cross-process exclusive lock on a file (flock here, LockFileEx on Windows).
// The file is created when missing. The lock is released when the owner is
// destroyed, or by the system when the holding process ends. Here the holder
// also writes its process number into the file: a lock whose holder has
// ended while a program it started still holds the open file is taken over
// (a second file, the path with ".takeover" added, orders the takeover).
// Move-only.
class FileLock {
 public:
  // Waits for the lock, checking every `pollInterval`, until it is taken or
  // `ctx` is done (then the context's error).
  static support::Result<FileLock> Acquire(const std::string& path, const support::Context& ctx,
                                           std::chrono::milliseconds pollInterval = std::chrono::milliseconds(100));
  // Takes the lock if it is free; nullopt when another holder has it.
  static support::Result<std::optional<FileLock>> TryAcquire(const std::string& path);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(intptr_t handle) : handle_(handle) {}
  void Unlock();
  intptr_t handle_ = -1;  // file descriptor here, HANDLE on Windows
};

}  // namespace quorvex::platform
