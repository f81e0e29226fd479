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

support::Result<OutputFile> OutputFile::Open(const std::string& path, unsigned mode, ExistingFile existing) {
  // Non-blocking while it opens, so that a FIFO at the name cannot stall the
  // program; the type is then checked on the open file.
  const int flags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC |
                    (existing == ExistingFile::Append ? O_APPEND : 0);
  int fd = -1;
  bool created = false;
  // A new file first, so that it is known whether the bits are ours to set;
  // O_EXCL also fails on any link at the name. Then the file that is there,
  // unless it is a link. Retried should the entry vanish in between.
  for (int attempt = 0; attempt < 3 && fd < 0; ++attempt) {
    fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, static_cast<mode_t>(mode));
    if (fd >= 0) {
      created = true;
      break;
    }
    if (errno != EEXIST) return Failure("open", path, errno);
    fd = ::open(path.c_str(), flags);
    if (fd < 0 && errno == ELOOP) return support::Errorf("open %s: a symbolic link stands at that name", path);
    if (fd < 0 && errno == ENXIO) return support::Errorf("open %s: not a regular file", path);
    if (fd < 0 && errno != ENOENT) return Failure("open", path, errno);
  }
  if (fd < 0) return Failure("open", path, ENOENT);
  OutputFile file(path, fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Failure("stat", path, errno);
  if (!S_ISREG(st.st_mode)) return support::Errorf("open %s: not a regular file", path);
  const int status = ::fcntl(fd, F_GETFL);
  if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) return Failure("open", path, errno);
  if (existing != ExistingFile::Append && !created && ::ftruncate(fd, 0) != 0) return Failure("truncate", path, errno);
  // The creation mask may have narrowed a new file's bits: set them on the
  // open file, never through the path.
  if (created || existing == ExistingFile::Replace) {
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) return Failure("chmod", path, errno);
  }
  return file;
}

support::Result<OutputFile> OutputFile::Create(const std::string& path, unsigned mode) {
  return Open(path, mode, ExistingFile::Replace);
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

support::error OutputFile::SetMode(unsigned mode) {
  if (handle_ < 0) return support::Errorf("chmod %s: file already closed", path_);
  if (::fchmod(static_cast<int>(handle_), static_cast<mode_t>(mode)) != 0) return Failure("chmod", path_, errno);
  return nullptr;
}

support::Result<uint64_t> OutputFile::Size() const {
  struct stat st {};
  if (handle_ < 0 || ::fstat(static_cast<int>(handle_), &st) != 0) return Failure("stat", path_, errno);
  return static_cast<uint64_t>(st.st_size);
}

support::error OutputFile::Close() {
  if (handle_ < 0) return nullptr;
  int fd = static_cast<int>(std::exchange(handle_, -1));
  if (::close(fd) != 0) return Failure("close", path_, errno);
  return nullptr;
}

}  // namespace quorvex::platform

#endif  // !_WIN32
