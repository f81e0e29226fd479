/*
 * Writes a whole file on POSIX in one open that refuses a symbolic link at the final name, checks
 * that the opened entry is a regular file, sets its mode, writes every byte and closes.
 */
#ifndef _WIN32

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/write_file.h"
#include "support/format.h"

namespace quorvex::platform {

support::error WriteFileNoFollow(const std::string& path, std::string_view data, unsigned mode) {
  // O_NONBLOCK keeps the open from hanging on a FIFO at the path, which the fstat check then
  // refuses.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                  static_cast<mode_t>(mode));
  if (fd < 0) return support::Errorf("open %s: %s", path, std::strerror(errno));
  auto fail = [&](const char* op) {
    int code = errno;
    ::close(fd);
    return support::Errorf("%s %s: %s", op, path, std::strerror(code));
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail("stat");
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return support::Errorf("open %s: not a regular file", path);
  }
  // fchmod sets the full mode even when the file already existed or the umask cut bits at
  // creation.
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) return fail("chmod");
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write");
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return support::Errorf("close %s: %s", path, std::strerror(errno));
  return nullptr;
}

}  // namespace quorvex::platform

#endif  // !_WIN32
