#include "analyzer/csharp/project_search.h"

#include "platform/project_tree.h"

namespace quorvex::csharp {

namespace {

bool IsPackageList(const std::string& name) {
  const size_t dot = name.rfind('.');
  return (dot != std::string::npos && name.compare(dot, std::string::npos, ".csproj") == 0) ||
         name == "Directory.Packages.props";
}

// Depth-first: an entry, then, for a folder, all it holds, before the next
// entry; `found` ends as the last match met.
support::error Walk(const platform::TreeFolder& folder, const std::string& prefix, std::string& found) {
  QVX_TRY_ASSIGN(const auto entries, folder.List());
  for (const auto& entry : entries) {
    const std::string path = prefix + entry.name;
    if (entry.type == platform::EntryType::Regular && IsPackageList(entry.name)) found = path;
    if (entry.type == platform::EntryType::Directory) {
      QVX_TRY_ASSIGN(auto sub, folder.OpenFolder(entry.name));
      QVX_TRY(Walk(sub, path + "/", found));
    }
  }
  return nullptr;
}

}  // namespace

support::Result<std::string> FindCSConfigFile(const std::string& folder) {
  QVX_TRY_ASSIGN(auto top, platform::TreeFolder::Open(folder.empty() ? "." : folder));
  std::string found;
  QVX_TRY(Walk(top, "", found));
  return found;
}

}  // namespace quorvex::csharp
