#ifndef _WIN32

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/fd_posix.h"
#include "platform/file.h"
#include "platform/path_failure_posix.h"
#include "support/format.h"

namespace quorvex::platform {

support::Result<File> File::Open(const std::string& path, Access access, unsigned mode) {
  if (access != Access::Read) {
    // A file written is written the way every file is: never through a link
    // at its name, only a regular file, the mode set on the open file.
    std::string error;
    const bool append = access == Access::Append;
    detail::Fd fd = detail::OpenForWrite(
        path, mode, append ? detail::WriteOpen::Append : detail::WriteOpen::ReplaceKeepMode, error, !append);
    if (!fd.valid()) return support::New(error);
    // Writes to an emptied file go to its end too, as they do when appending.
    const int status = ::fcntl(fd.get(), F_GETFL);
    if (status < 0 || ::fcntl(fd.get(), F_SETFL, status | O_APPEND) != 0)
      return detail::PathFailure("open", path, errno);
    return File(path, fd.Release());
  }
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return detail::PathFailure("open", path, errno);
  return File(path, fd);
}

void File::Close() {
  if (handle_ != kNone) ::close(static_cast<int>(handle_));
  handle_ = kNone;
}

support::error File::Write(std::string_view data) {
  if (handle_ == kNone) return support::Errorf("write %s: file is closed", path_);
  while (!data.empty()) {
    const ssize_t n = ::write(static_cast<int>(handle_), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return detail::PathFailure("write", path_, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return nullptr;
}

support::Result<size_t> File::Read(std::span<char> buffer) {
  if (handle_ == kNone) return support::Errorf("read %s: file is closed", path_);
  for (;;) {
    const ssize_t n = ::read(static_cast<int>(handle_), buffer.data(), buffer.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return detail::PathFailure("read", path_, errno);
  }
}

support::Result<uint64_t> File::Size() const {
  if (handle_ == kNone) return support::Errorf("stat %s: file is closed", path_);
  struct stat st {};
  if (::fstat(static_cast<int>(handle_), &st) != 0) return detail::PathFailure("stat", path_, errno);
  return static_cast<uint64_t>(st.st_size);
}

}  // namespace quorvex::platform

#endif  // !_WIN32
