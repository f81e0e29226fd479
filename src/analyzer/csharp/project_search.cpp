#include "analyzer/csharp/project_search.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "platform/project_tree.h"
#include "support/utf8_path.h"

namespace quorvex::csharp {

namespace {

namespace fs = std::filesystem;

bool IsPackageList(const std::string& name) {
  const size_t dot = name.rfind('.');
  return (dot != std::string::npos && name.compare(dot, std::string::npos, ".csproj") == 0) ||
         name == "Directory.Packages.props";
}

// The walk's state: the tree's real folder, and the real folders already
// walked, so that a link back to one of them is not walked again.
struct Walk {
  fs::path top;
  std::set<fs::path> walked;
  std::string found;
};

// Where the link `name` of `folder` leads when that stays inside the tree,
// with what is there; nothing for a link that leads out or nowhere.
struct LinkTarget {
  fs::path path;
  platform::EntryType type = platform::EntryType::Other;
};

LinkTarget Follow(const Walk& walk, const platform::TreeFolder& folder, const std::string& name) {
  std::error_code ec;
  const fs::path target = fs::canonical(support::Utf8Path(folder.path()) / support::Utf8Path(name), ec);
  if (ec) return {};
  const auto [end, rest] = std::mismatch(walk.top.begin(), walk.top.end(), target.begin(), target.end());
  if (end != walk.top.end()) return {};
  const auto status = fs::status(target, ec);
  if (ec) return {};
  if (fs::is_regular_file(status)) return {target, platform::EntryType::Regular};
  if (fs::is_directory(status)) return {target, platform::EntryType::Directory};
  return {};
}

// Depth-first: an entry, then, for a folder, all it holds, before the next
// entry; `found` ends as the last match met. A link counts as what it leads
// to while that stays inside the tree.
support::error WalkFolder(Walk& walk, const platform::TreeFolder& folder, const std::string& prefix) {
  QVX_TRY_ASSIGN(const auto entries, folder.List());
  for (const auto& entry : entries) {
    const std::string path = prefix + entry.name;
    platform::EntryType type = entry.type;
    LinkTarget link;
    if (type == platform::EntryType::Symlink) {
      link = Follow(walk, folder, entry.name);
      type = link.type;
    }
    if (type == platform::EntryType::Regular && IsPackageList(entry.name)) walk.found = path;
    if (type != platform::EntryType::Directory) continue;
    if (entry.type == platform::EntryType::Symlink) {
      if (!walk.walked.insert(link.path).second) continue;
      QVX_TRY_ASSIGN(auto sub, platform::TreeFolder::Open(link.path.string()));
      QVX_TRY(WalkFolder(walk, sub, path + "/"));
      continue;
    }
    QVX_TRY_ASSIGN(auto sub, folder.OpenFolder(entry.name));
    std::error_code ec;
    walk.walked.insert(fs::canonical(support::Utf8Path(sub.path()), ec));
    QVX_TRY(WalkFolder(walk, sub, path + "/"));
  }
  return nullptr;
}

}  // namespace

support::Result<std::string> FindCSConfigFile(const std::string& folder) {
  QVX_TRY_ASSIGN(auto top, platform::TreeFolder::Open(folder.empty() ? "." : folder));
  Walk walk;
  std::error_code ec;
  walk.top = fs::canonical(support::Utf8Path(top.path()), ec);
  if (ec) return support::Errorf("cannot resolve %s: %s", top.path(), ec.message());
  walk.walked.insert(walk.top);
  QVX_TRY(WalkFolder(walk, top, ""));
  return walk.found;
}

}  // namespace quorvex::csharp
