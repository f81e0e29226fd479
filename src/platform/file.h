// File: an open file owned by one object (a file descriptor here, a HANDLE on
// Windows). Move-only; the file is closed when its owner goes away, so no
// code outside this layer handles descriptors or includes system headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "support/result.h"

namespace quorvex::platform {

class File {
 public:
  enum class Access {
    Read,    // an existing file, for reading
    Append,  // an existing file; every write goes to its end
    Create,  // created with the permission bits `mode`, or emptied; writes go to its end
  };

  // Opens `path`; `mode` applies only when Create makes a new file (set on
  // the open file whatever the umask; on Windows an owner-only mode such as
  // 0600 gives the new file an access list for the current user alone, and
  // other bits mean nothing). A file opened for
  // writing is never opened through a link at its name and must be a regular
  // file. The handle is never inherited by a started program.
  static support::Result<File> Open(const std::string& path, Access access, unsigned mode = 0644);

  // A File that holds nothing.
  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  bool IsOpen() const { return handle_ != kNone; }
  const std::string& path() const { return path_; }

  // Writes all of `data`, however many system calls that takes.
  support::error Write(std::string_view data);
  // Reads at most `buffer.size()` bytes; 0 at the end of the file.
  support::Result<size_t> Read(std::span<char> buffer);
  // The file's size now.
  support::Result<uint64_t> Size() const;
  // Closes the file now; nothing happens when it holds none.
  void Close();

 private:
  static constexpr intptr_t kNone = -1;
  File(std::string path, intptr_t handle) : path_(std::move(path)), handle_(handle) {}

  std::string path_;
  intptr_t handle_ = kNone;  // file descriptor here, HANDLE on Windows
};

}  // namespace quorvex::platform
