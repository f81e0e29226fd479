/*
 * Implements DurableFile on POSIX descriptors, with -1 in the handle meaning closed. CreateUnique
 * makes the file with mkostemp and fchmod, Write loops until every byte is taken, and SyncAndClose
 * fsyncs and closes. Write, SetMode and SyncAndClose refuse a closed file.
 */
#ifndef _WIN32

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/durable_file.h"
#include "support/format.h"

namespace quorvex::platform {

support::Result<DurableFile> DurableFile::CreateUnique(const std::string& folder, std::string_view prefix,
                                                       unsigned mode) {
  // An empty folder means the current one, and a slash is added only when missing: "out" or "out/"
  // with prefix "tmp" gives "out/tmpXXXXXX".
  std::string tmpl = folder.empty() ? "." : folder;
  if (tmpl.back() != '/') tmpl += '/';
  tmpl += std::string(prefix) + "XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  // mkostemp replaces the X's in the writable copy in place; O_CLOEXEC keeps the descriptor out of
  // started programs.
  int fd = ::mkostemp(buf.data(), O_CLOEXEC);
  if (fd < 0) return support::Errorf("cannot create a file in %s: %s", folder, std::strerror(errno));
  std::string path(buf.data());
  // fchmod on the descriptor sets `mode` exactly, whatever the creation mask; on failure the new
  // file is closed and unlinked.
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
    int e = errno;
    ::close(fd);
    ::unlink(path.c_str());
    return support::Errorf("cannot set the mode of %s: %s", path, std::strerror(e));
  }
  return DurableFile(std::move(path), fd);
}

void DurableFile::Close() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

support::error DurableFile::Write(std::string_view data) {
  if (handle_ < 0) return support::Errorf("write %s: file is closed", path_);
  while (!data.empty()) {
    ssize_t n = ::write(static_cast<int>(handle_), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return support::Errorf("write %s: %s", path_, std::strerror(errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return nullptr;
}

support::error DurableFile::SetMode(unsigned mode) {
  if (handle_ < 0) return support::Errorf("chmod %s: file is closed", path_);
  if (::fchmod(static_cast<int>(handle_), static_cast<mode_t>(mode)) != 0) {
    return support::Errorf("chmod %s: %s", path_, std::strerror(errno));
  }
  return nullptr;
}

support::error DurableFile::SyncAndClose() {
  if (handle_ < 0) return support::Errorf("sync %s: file is closed", path_);
  // The handle is taken first, so the object counts as closed even when fsync or close fails; a
  // sync error is reported ahead of a close error.
  int fd = static_cast<int>(std::exchange(handle_, -1));
  int syncErr = ::fsync(fd) == 0 ? 0 : errno;
  int closeErr = ::close(fd) == 0 ? 0 : errno;
  if (syncErr) return support::Errorf("sync %s: %s", path_, std::strerror(syncErr));
  if (closeErr) return support::Errorf("close %s: %s", path_, std::strerror(closeErr));
  return nullptr;
}

void DurableFile::Remove() {
  Close();
  if (!path_.empty()) ::unlink(path_.c_str());
}

}  // namespace quorvex::platform

#endif  // !_WIN32
