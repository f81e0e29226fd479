/*
 * Answers questions about files and folders on POSIX systems. Results from lstat, stat and fstatat
 * are reduced by FromStat to a type, a size, permission bits and a modification time. Folder
 * listings go through EachEntry, which opens the folder, skips "." and ".." and hands each name,
 * together with the folder's descriptor, to a callback. ListDirectoryInfo uses that descriptor
 * with fstatat, so each entry is examined relative to the opened folder rather than through a
 * rebuilt path. Failures are reported through PathFailure with a verb and the path.
 */
#ifndef _WIN32

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "platform/file_tree.h"
#include "platform/path_failure_posix.h"
#include "support/format.h"

namespace quorvex::platform {

namespace {

// A type that is none of the three, such as a socket or a device, keeps FileInfo's default type.
FileInfo FromStat(const struct stat& st) {
  FileInfo info;
  if (S_ISREG(st.st_mode)) {
    info.type = FileType::Regular;
  } else if (S_ISDIR(st.st_mode)) {
    info.type = FileType::Directory;
  } else if (S_ISLNK(st.st_mode)) {
    info.type = FileType::Symlink;
  }
  // Only regular files report a size, so a folder or a link reads as size 0.
  info.size = info.type == FileType::Regular ? static_cast<uint64_t>(st.st_size) : 0;
  // The mask keeps the permission, setuid, setgid and sticky bits and drops the file-type bits, so
  // 0100644 becomes 0644.
  info.mode = static_cast<uint32_t>(st.st_mode & 07777);
  info.mtime = static_cast<int64_t>(st.st_mtime);
  return info;
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// Calls `each(folder descriptor, name)` for every entry of `path` but "."
// and ".."; the first error, the listing's or one `each` returns, ends it.
template <class Each>
support::error EachEntry(const std::string& path, Each each) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
  if (!dir) return detail::PathFailure("open", path, errno);
  const int fd = ::dirfd(dir.get());
  while (true) {
    // readdir returns null both at the end and on error; clearing errno beforehand is the only way
    // to tell the two apart.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (!entry) {
      if (errno != 0) return detail::PathFailure("readdirent", path, errno);
      return nullptr;
    }
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    // d_name is passed rather than the view because it is nul-terminated, as fstatat needs.
    if (auto err = each(fd, entry->d_name)) return err;
  }
}

}  // namespace

support::Result<FileInfo> Lstat(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return detail::PathFailure("lstat", path, errno);
  return FromStat(st);
}

support::Result<FileInfo> Stat(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return detail::PathFailure("stat", path, errno);
  return FromStat(st);
}

support::Result<std::vector<std::string>> ListDirectory(const std::string& path) {
  std::vector<std::string> names;
  if (auto err = EachEntry(path, [&](int, const char* name) -> support::error {
        names.emplace_back(name);
        return nullptr;
      })) {
    return err;
  }
  return names;
}

support::Result<std::vector<NamedFileInfo>> ListDirectoryInfo(const std::string& path) {
  std::vector<NamedFileInfo> entries;
  if (auto err = EachEntry(path, [&](int fd, const char* name) -> support::error {
        struct stat st {};
        // AT_SYMLINK_NOFOLLOW makes this an lstat of the entry, so a link is reported as a link
        // and not as its target.
        if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
          return detail::PathFailure("lstat", path + "/" + name, errno);
        entries.push_back({name, FromStat(st)});
        return nullptr;
      })) {
    return err;
  }
  return entries;
}

support::Result<std::string> RealPath(const std::string& path) {
  // With a null buffer, realpath allocates the result itself, and free must release it.
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
  if (!resolved) return detail::PathFailure("realpath", path, errno);
  return std::string(resolved.get());
}

support::Result<std::string> AbsolutePath(const std::string& path) {
  std::error_code ec;
  // An empty path stands for the current folder.
  std::filesystem::path absolute = std::filesystem::absolute(path.empty() ? "." : path, ec);
  if (ec) return support::Errorf("abs %s: %s", path, ec.message());
  std::string clean = absolute.lexically_normal().string();
  while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  return clean;
}

std::string SlashPath(std::string_view path) {
  return std::string(path);
}

support::error RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return detail::PathFailure("remove", path, errno);
  return nullptr;
}

}  // namespace quorvex::platform

#endif  // !_WIN32
