// A new file with a unique name in a chosen folder, written and then flushed
// to the storage device before it is renamed into place, so that a crash never
// leaves a half-written file under the final name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "support/result.h"

namespace quorvex::platform {

class DurableFile {
 public:
  // Creates "<folder>/<prefix>XXXXXX" exclusively (mkstemp here) with the
  // permission bits `mode`. On Windows an owner-only mode (0600) creates it
  // with an access list for the current user alone, which the rename into
  // place keeps; other modes mean nothing there.
  static support::Result<DurableFile> CreateUnique(const std::string& folder, std::string_view prefix, unsigned mode);

  DurableFile(DurableFile&& other) noexcept;
  DurableFile(const DurableFile&) = delete;
  DurableFile& operator=(const DurableFile&) = delete;
  // Closes the file if still open; the file itself stays (see Remove).
  ~DurableFile();

  const std::string& path() const { return path_; }

  support::error Write(std::string_view data);
  // Sets the permission bits of the open file (a no-op on Windows).
  support::error SetMode(unsigned mode);
  // Flushes the content to the device (fsync), then closes the file.
  support::error SyncAndClose();
  // Closes (if open) and deletes the file.
  void Remove();

 private:
  DurableFile(std::string path, intptr_t handle) : path_(std::move(path)), handle_(handle) {}
  void Close();
  std::string path_;
  intptr_t handle_ = -1;  // file descriptor here, HANDLE on Windows
};

}  // namespace quorvex::platform
