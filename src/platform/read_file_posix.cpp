/*
 * Reads a whole regular file on POSIX systems. It opens the path without blocking, judges what it
 * is from the open descriptor, and refuses a file whose size is over the limit before reading
 * anything. It then reads in 16 KiB chunks and checks the limit again on every chunk.
 */
#ifndef _WIN32

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/fd_posix.h"
#include "platform/read_file.h"
#include "support/format.h"

namespace quorvex::platform {

support::Result<std::string> ReadRegularFile(const std::string& path, size_t maxBytes) {
  // Non-blocking, so that opening a FIFO with no writer returns at once; the
  // type is then checked on the open descriptor, which no rename can swap.
  detail::Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) {
    const int e = errno;
    // ENOTDIR, where a part of the path is not a folder, also counts as nothing at the path.
    if (e == ENOENT || e == ENOTDIR) return detail::ReadFailed(ReadFailure::NotFound, path, "no such file");
    return detail::ReadFailed(ReadFailure::Unreadable, path, support::Sprintf("cannot open: %s", std::strerror(e)));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    return detail::ReadFailed(ReadFailure::Unreadable, path, support::Sprintf("cannot stat: %s", std::strerror(errno)));
  }
  // Tested before the regular-file check, so that a folder gets its own kind.
  if (S_ISDIR(st.st_mode)) return detail::ReadFailed(ReadFailure::Folder, path, "a folder");
  if (!S_ISREG(st.st_mode)) {
    return detail::ReadFailed(ReadFailure::NotRegular, path, "not a regular file");
  }
  const auto tooLarge = [&] {
    return detail::ReadFailed(ReadFailure::TooLarge, path,
                              support::Sprintf("larger than %d bytes", static_cast<int64_t>(maxBytes)));
  };
  // Checked before reserving, so a huge file allocates nothing.
  if (static_cast<uint64_t>(st.st_size) > maxBytes) return tooLarge();
  std::string content;
  content.reserve(static_cast<size_t>(st.st_size));
  char buf[16384];
  while (true) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return detail::ReadFailed(ReadFailure::Unreadable, path,
                                support::Sprintf("cannot read: %s", std::strerror(errno)));
    }
    // A read of 0 is the end of the file.
    if (n == 0) break;
    // The file may grow while it is read.
    if (content.size() + static_cast<size_t>(n) > maxBytes) return tooLarge();
    content.append(buf, static_cast<size_t>(n));
  }
  return content;
}

}  // namespace quorvex::platform

#endif  // !_WIN32
