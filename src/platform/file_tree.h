// Facts about the entries of a folder tree as a walk needs them: what an
// entry is without following a link at its name, what a link leads to, the
// names a folder holds, and paths in one form ("/" between elements on every
// system).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace quorvex::platform {

enum class FileType { Regular, Directory, Symlink, Other };

struct FileInfo {
  FileType type = FileType::Other;
  uint64_t size = 0;  // bytes of a regular file
  // Permission bits as the POSIX mode has them (0777, set-id and sticky
  // bits). Windows has no such bits: 0755 for folders, 0644 for files, 0444
  // for read-only files.
  uint32_t mode = 0;
  int64_t mtime = 0;  // last modification, seconds since 1970-01-01 UTC
};

// The entry at `path` itself: a symbolic link (or a Windows junction) is
// reported as a link.
support::Result<FileInfo> Lstat(const std::string& path);

// What `path` leads to, links followed.
support::Result<FileInfo> Stat(const std::string& path);

// The names of the entries of a folder, "." and ".." left out, in no
// particular order.
support::Result<std::vector<std::string>> ListDirectory(const std::string& path);

// An entry of a folder with what Lstat says of it.
struct NamedFileInfo {
  std::string name;
  FileInfo info;
};

// The entries of a folder, "." and ".." left out, in no particular order,
// each described as Lstat describes it (but relative to the open folder,
// which spares the system a look-up of the whole path for each).
support::Result<std::vector<NamedFileInfo>> ListDirectoryInfo(const std::string& path);

// The absolute path of what `path` leads to, every link resolved, in slash
// form (see SlashPath). An error when it does not exist.
support::Result<std::string> RealPath(const std::string& path);

// `path` made absolute against the working directory and cleaned of "." and
// ".." elements and repeated separators, links left alone, in slash form.
support::Result<std::string> AbsolutePath(const std::string& path);

// The path with the system's separator written as "/" (Windows); unchanged
// here.
std::string SlashPath(std::string_view path);

// Removes a file (not a folder).
support::error RemoveFile(const std::string& path);

}  // namespace quorvex::platform
