#ifndef _WIN32

#include "platform/fd_posix.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace quorvex::platform::detail {

bool MakePipe(Fd& readEnd, Fd& writeEnd) {
  int fds[2];
#if defined(__linux__) || defined(__FreeBSD__)
  // Atomic close-on-exec: another thread's fork cannot inherit these ends.
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
#else
  if (::pipe(fds) != 0) return false;
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#endif
  readEnd = Fd(fds[0]);
  writeEnd = Fd(fds[1]);
  return true;
}

Fd OpenForWrite(const std::string& path, unsigned mode, WriteOpen how, std::string& error, bool create) {
  auto fail = [&](const char* op, int code) {
    error = std::string(op) + " " + path + ": " + std::strerror(code);
    return Fd();
  };
  // Non-blocking while it opens, so that a FIFO at the name cannot stall the
  // program; the type is then checked on the open file.
  const int flags =
      O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (how == WriteOpen::Append ? O_APPEND : 0);
  Fd fd;
  bool created = false;
  // A new file first, so that it is known whether the bits are ours to set;
  // O_EXCL also fails on any link at the name. Then the file that is there,
  // unless it is a link. Retried should the entry vanish in between.
  for (int attempt = 0; attempt < 3 && !fd.valid(); ++attempt) {
    if (create) {
      fd = Fd(::open(path.c_str(), flags | O_CREAT | O_EXCL, static_cast<mode_t>(mode)));
      if (fd.valid()) {
        created = true;
        break;
      }
      if (errno != EEXIST) return fail("open", errno);
    }
    fd = Fd(::open(path.c_str(), flags));
    if (!fd.valid() && !create && errno == ENOENT) return fail("open", errno);
    if (!fd.valid() && errno == ELOOP) {
      error = "open " + path + ": a symbolic link stands at that name";
      return Fd();
    }
    if (!fd.valid() && errno == ENXIO) {
      error = "open " + path + ": not a regular file";
      return Fd();
    }
    if (!fd.valid() && errno != ENOENT) return fail("open", errno);
  }
  if (!fd.valid()) return fail("open", ENOENT);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail("stat", errno);
  if (!S_ISREG(st.st_mode)) {
    error = "open " + path + ": not a regular file";
    return Fd();
  }
  const int status = ::fcntl(fd.get(), F_GETFL);
  if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) return fail("open", errno);
  if (how != WriteOpen::Append && !created && ::ftruncate(fd.get(), 0) != 0) return fail("truncate", errno);
  // The creation mask may have narrowed a new file's bits: set them on the
  // open file, never through the path.
  if (created || how == WriteOpen::Replace) {
    if (::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0) return fail("chmod", errno);
  }
  return fd;
}

bool SetNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace quorvex::platform::detail

#endif  // !_WIN32
