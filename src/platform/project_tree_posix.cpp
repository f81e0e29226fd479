#ifndef _WIN32

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/path_failure_posix.h"
#include "platform/project_tree.h"
#include "support/format.h"

namespace quorvex::platform {

namespace {

std::string Join(const std::string& dir, std::string_view name) {
  return dir.empty() || dir.back() == '/' ? dir + std::string(name) : dir + "/" + std::string(name);
}

EntryType TypeOf(mode_t mode) {
  if (S_ISREG(mode)) return EntryType::Regular;
  if (S_ISDIR(mode)) return EntryType::Directory;
  if (S_ISLNK(mode)) return EntryType::Symlink;
  return EntryType::Other;
}

}  // namespace

TreeFile::~TreeFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

support::Result<size_t> TreeFile::Read(std::span<char> buffer) {
  for (;;) {
    ssize_t n = ::read(static_cast<int>(handle_), buffer.data(), buffer.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // A file system that honours O_NONBLOCK for files: wait until it has data.
      pollfd p{static_cast<int>(handle_), POLLIN, 0};
      ::poll(&p, 1, -1);
      continue;
    }
    return detail::PathFailure("read", "file", errno);
  }
}

TreeFolder::~TreeFolder() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

support::Result<TreeFolder> TreeFolder::Open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return detail::PathFailure("open", path, errno);
  return TreeFolder(path, fd);
}

support::Result<std::vector<TreeEntry>> TreeFolder::List() const {
  // The listing reads through a descriptor of its own, so that the folder's
  // handle stays free for the opens of other threads.
  int fd = ::openat(static_cast<int>(handle_), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return detail::PathFailure("open", path_, errno);
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    int code = errno;
    ::close(fd);
    return detail::PathFailure("open", path_, code);
  }
  std::vector<TreeEntry> entries;
  support::error failure;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) {
      if (errno != 0) failure = detail::PathFailure("readdirent", path_, errno);
      break;
    }
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    TreeEntry e{std::string(name), EntryType::Other};
    switch (entry->d_type) {
      case DT_REG: e.type = EntryType::Regular; break;
      case DT_DIR: e.type = EntryType::Directory; break;
      case DT_LNK: e.type = EntryType::Symlink; break;
      case DT_UNKNOWN: {
        // File systems that leave the type out of the listing.
        struct stat st {};
        if (::fstatat(static_cast<int>(handle_), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
          // Gone since it was listed: nothing to describe.
          if (errno == ENOENT) continue;
          failure = detail::PathFailure("lstat", Join(path_, name), errno);
          break;
        }
        e.type = TypeOf(st.st_mode);
        break;
      }
      default: break;
    }
    if (failure) break;
    entries.push_back(std::move(e));
  }
  ::closedir(dir);
  if (failure) return failure;
  std::sort(entries.begin(), entries.end(), [](const TreeEntry& a, const TreeEntry& b) { return a.name < b.name; });
  return entries;
}

support::Result<TreeFolder> TreeFolder::OpenFolder(std::string_view name) const {
  std::string n(name);
  int fd = ::openat(static_cast<int>(handle_), n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return detail::PathFailure("open", Join(path_, name), errno);
  return TreeFolder(Join(path_, name), fd);
}

support::Result<TreeFile> TreeFolder::OpenFile(std::string_view name) const {
  std::string n(name);
  int fd = ::openat(static_cast<int>(handle_), n.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return detail::PathFailure("open", Join(path_, name), errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int code = errno;
    ::close(fd);
    return detail::PathFailure("stat", Join(path_, name), code);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return support::Errorf("open %s: not a regular file", Join(path_, name));
  }
  // O_NONBLOCK stays: reads of a regular file do not block either way, and
  // two more system calls per file to clear it cost more than the read.
  return TreeFile(fd, static_cast<uint64_t>(st.st_size));
}

}  // namespace quorvex::platform

#endif  // !_WIN32
