#ifndef _WIN32

#include <fcntl.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/files.h"
#include "platform/system.h"
#include "platform/temp_folder.h"
#include "support/format.h"

namespace quorvex::platform {

support::error SyncFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return support::Errorf("sync %s: %s", path, std::strerror(errno));
  const int rc = ::fsync(fd);
  const int syncErrno = errno;
  ::close(fd);
  if (rc != 0) return support::Errorf("sync %s: %s", path, std::strerror(syncErrno));
  return nullptr;
}

support::error ReplaceFile(const std::string& source, const std::string& target) {
  // rename() swaps the directory entry in one step: readers see either the old
  // or the new file, and a running executable keeps its old image.
  if (std::rename(source.c_str(), target.c_str()) != 0) {
    return support::Errorf("cannot replace %s with %s: %s", target, source, std::strerror(errno));
  }
  return nullptr;
}

support::error MakeFolders(const std::string& path) {
  if (path.empty()) return nullptr;
  // Every prefix that ends before a separator, then the whole path.
  std::vector<std::string> levels;
  for (size_t i = 1; i < path.size(); ++i) {
    if (path[i] == '/' && path[i - 1] != '/') levels.push_back(path.substr(0, i));
  }
  levels.push_back(path);
  for (const auto& level : levels) {
    // mkdir's mode is narrowed by the mask, never widened: 0755 is the most
    // any new level can get.
    if (::mkdir(level.c_str(), 0755) == 0 || errno == EEXIST) continue;
    return support::Errorf("mkdir %s: %s", level, std::strerror(errno));
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return support::Errorf("mkdir %s: not a folder", path);
  return nullptr;
}

bool IsTerminal(int fd) {
  return isatty(fd) == 1;
}

bool EnableAnsiColors(int fd) {
  return IsTerminal(fd);
}

auto TempFolder::Make(std::string_view prefix, std::string_view parent) -> support::Result<TempFolder> {
  std::string base = parent.empty() ? platform::SystemTempDir() : std::string(parent);
  if (prefix.find('/') != std::string_view::npos) {
    return support::Errorf("temporary folder prefix %q must not hold a slash", std::string(prefix));
  }
  std::string tmpl = base;
  if (tmpl.empty() || tmpl.back() != '/') tmpl += '/';
  tmpl += prefix;
  tmpl += "XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) {
    return support::Errorf("cannot make a temporary folder in %s: %s", base, std::strerror(errno));
  }
  return TempFolder(std::string(buf.data()));
}

void TempFolder::Remove() {
  if (path_.empty()) return;
  std::error_code ec;  // best effort: a destructor has no one to tell
  std::filesystem::remove_all(path_, ec);
  path_.clear();
}

}  // namespace quorvex::platform

#endif  // !_WIN32
