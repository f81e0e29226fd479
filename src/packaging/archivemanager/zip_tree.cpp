// The verbose listing of the archived paths: the plain list, then a tree.
#include <algorithm>
#include <cstdio>

#include "foundation/lumber/logger.h"
#include "packaging/archivemanager/archivemanager.h"
#include "platform/console_output.h"
#include "support/strings.h"

namespace quorvex::archivemanager {

namespace {

// The count of '/' plus one: "a/b/c" gives 3, and "a/" gives 2, with an empty last part.
size_t Components(std::string_view path) {
  return static_cast<size_t>(std::count(path.begin(), path.end(), '/')) + 1;
}

// The base is removed only at a path boundary. With base "/out", "/out/a" becomes "a" while
// "/outer" is returned whole. A base ending in '/' is removed directly, and any other path is kept
// as given.
std::string Relative(const std::string& path, const std::string& base) {
  if (path.size() > base.size() && path.starts_with(base) && path[base.size()] == '/') {
    return path.substr(base.size() + 1);
  }
  if (base.ends_with('/') && path.starts_with(base)) return path.substr(base.size());
  return path;
}

}  // namespace

// The list is printed to the console in the caller's order. The tree is logged from a sorted copy,
// since the vector is taken by value.
support::error ArchiveManager::PrintZipTree(std::vector<std::string> paths) {
  std::string listed;
  for (const auto& path : paths) listed += path + "\n";
  (void)platform::WriteOutput(options_.console, listed);

  QVX_TRY_ASSIGN(auto target, TargetDirectory(cfg_));
  // Shallower paths come first and equal depths sort by name, so every top-level name is listed
  // before any deeper one.
  std::sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
    const size_t ca = Components(a), cb = Components(b);
    return ca != cb ? ca < cb : a < b;
  });

  std::vector<std::string> previous;
  bool havePrevious = false;
  // This is the 1-based depth of the first part that differs from the previous path. When all
  // shared parts match, it keeps its earlier value.
  size_t level = 1;
  std::string lastDir;
  for (const auto& path : paths) {
    const std::vector<std::string> parts = support::Split(Relative(path, target), '/');
    const size_t n = parts.size();
    if (havePrevious) {
      const size_t common = std::min(n, previous.size());
      for (size_t d = 0; d < common; ++d) {
        if (parts[d] != previous[d]) {
          level = d + 1;
          break;
        }
      }
    }
    // For a path deeper than that level, each directory from level − 1 to n − 2 is printed with
    // four spaces per depth, and level then becomes the path's depth.
    if (level < n) {
      for (size_t k = level - 1; k + 1 < n; ++k) {
        logger_.Infof("%s`---  %s", std::string(k * 4, ' '), parts[k]);
        lastDir = parts[k];
      }
      level = n;
    } else if (level >= 2 && parts[n - 2] != lastDir) {
      logger_.Infof("%s`---  %s", std::string((n - 2) * 4, ' '), parts[n - 2]);
      lastDir = parts[n - 2];
    }
    // The leaf line is indented three spaces per depth.
    logger_.Infof("%s`---- %s", std::string((n - 1) * 3, ' '), parts[n - 1]);
    previous = parts;
    havePrevious = true;
  }
  return nullptr;
}

}  // namespace quorvex::archivemanager
