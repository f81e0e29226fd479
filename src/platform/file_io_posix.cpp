#ifndef _WIN32

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/file_io.h"
#include "support/format.h"

namespace quorvex::platform {

namespace {

support::error Failure(std::string_view op, const std::string& path, int code) {
  return support::Errorf("%s %s: %s", std::string(op), path, std::strerror(code));
}

}  // namespace

support::Result<InputFile> InputFile::Open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Failure("open", path, errno);
  return InputFile(path, fd);
}

void InputFile::Close() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

support::Result<size_t> InputFile::ReadAt(uint64_t offset, char* buf, size_t n) const {
  size_t done = 0;
  while (done < n) {
    ssize_t got = ::pread(static_cast<int>(handle_), buf + done, n - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return Failure("read", path_, errno);
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

support::Result<FileInfo> InputFile::Info() const {
  struct stat st {};
  if (::fstat(static_cast<int>(handle_), &st) != 0) return Failure("stat", path_, errno);
  FileInfo info;
  info.type = S_ISREG(st.st_mode) ? FileType::Regular : S_ISDIR(st.st_mode) ? FileType::Directory : FileType::Other;
  info.size = info.type == FileType::Regular ? static_cast<uint64_t>(st.st_size) : 0;
  info.mode = static_cast<uint32_t>(st.st_mode & 07777);
  info.mtime = static_cast<int64_t>(st.st_mtime);
  return info;
}

support::Result<OutputFile> OutputFile::Create(const std::string& path, unsigned mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return Failure("open", path, errno);
  OutputFile file(path, fd);
  // The creation mask may have narrowed a new file's bits, and an existing
  // file keeps its own: set them on the open file, never through the path.
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) return Failure("chmod", path, errno);
  return file;
}

support::error OutputFile::Write(std::string_view data) {
  if (handle_ < 0) return support::Errorf("write %s: file already closed", path_);
  while (!data.empty()) {
    ssize_t n = ::write(static_cast<int>(handle_), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Failure("write", path_, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return nullptr;
}

support::error OutputFile::Close() {
  if (handle_ < 0) return nullptr;
  int fd = static_cast<int>(std::exchange(handle_, -1));
  if (::close(fd) != 0) return Failure("close", path_, errno);
  return nullptr;
}

}  // namespace quorvex::platform

#endif  // !_WIN32
