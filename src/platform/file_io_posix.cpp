/*
 * Gives InputFile and OutputFile their POSIX bodies. InputFile reads by offset with pread, so no
 * shared file position moves and ReadAt can run on several threads; OutputFile leaves opening to
 * detail::OpenForWrite and then owns the descriptor it releases. Failures carry the path through
 * detail::PathFailure, and Write and SetMode refuse a closed file.
 */
#ifndef _WIN32

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/fd_posix.h"
#include "platform/file_io.h"
#include "platform/path_failure_posix.h"
#include "support/format.h"

namespace quorvex::platform {

support::Result<InputFile> InputFile::Open(const std::string& path) {
  // Links are followed; O_CLOEXEC keeps the descriptor out of a program started by exec.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return detail::PathFailure("open", path, errno);
  return InputFile(path, fd);
}

void InputFile::Close() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

support::Result<size_t> InputFile::ReadAt(uint64_t offset, char* buf, size_t n) const {
  size_t done = 0;
  // pread may return fewer bytes than asked, so the loop reads on from offset + done until n bytes
  // are in or a read returns 0: 10 bytes at offset 95 of a 100-byte file give 5, then 0, and 5 is
  // returned.
  while (done < n) {
    ssize_t got = ::pread(static_cast<int>(handle_), buf + done, n - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return detail::PathFailure("read", path_, errno);
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

support::Result<FileInfo> InputFile::Info() const {
  struct stat st {};
  if (::fstat(static_cast<int>(handle_), &st) != 0) return detail::PathFailure("stat", path_, errno);
  FileInfo info;
  info.type = S_ISREG(st.st_mode) ? FileType::Regular : S_ISDIR(st.st_mode) ? FileType::Directory : FileType::Other;
  // Size is given only for a regular file; the 07777 mask keeps the permission, set-id and sticky
  // bits and drops the type bits.
  info.size = info.type == FileType::Regular ? static_cast<uint64_t>(st.st_size) : 0;
  info.mode = static_cast<uint32_t>(st.st_mode & 07777);
  info.mtime = static_cast<int64_t>(st.st_mtime);
  return info;
}

support::Result<OutputFile> OutputFile::Open(const std::string& path, unsigned mode, ExistingFile existing) {
  const detail::WriteOpen how = existing == ExistingFile::Append            ? detail::WriteOpen::Append
                                : existing == ExistingFile::ReplaceKeepMode ? detail::WriteOpen::ReplaceKeepMode
                                                                            : detail::WriteOpen::Replace;
  std::string error;
  detail::Fd fd = detail::OpenForWrite(path, mode, how, error);
  if (!fd.valid()) return support::New(error);
  return OutputFile(path, fd.Release());
}

support::Result<OutputFile> OutputFile::Create(const std::string& path, unsigned mode) {
  return Open(path, mode, ExistingFile::Replace);
}

support::error OutputFile::Write(std::string_view data) {
  if (handle_ < 0) return support::Errorf("write %s: file already closed", path_);
  // write may take only part of data; the loop drops what went out and writes the rest, and tries
  // again after EINTR.
  while (!data.empty()) {
    ssize_t n = ::write(static_cast<int>(handle_), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return detail::PathFailure("write", path_, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return nullptr;
}

support::error OutputFile::SetMode(unsigned mode) {
  if (handle_ < 0) return support::Errorf("chmod %s: file already closed", path_);
  if (::fchmod(static_cast<int>(handle_), static_cast<mode_t>(mode)) != 0)
    return detail::PathFailure("chmod", path_, errno);
  return nullptr;
}

support::error OutputFile::Close() {
  if (handle_ < 0) return nullptr;
  // handle_ is cleared before close, so a later Close or the destructor does nothing even when
  // close fails.
  int fd = static_cast<int>(std::exchange(handle_, -1));
  if (::close(fd) != 0) return detail::PathFailure("close", path_, errno);
  return nullptr;
}

}  // namespace quorvex::platform

#endif  // !_WIN32
