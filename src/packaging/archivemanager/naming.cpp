/*
 * Names walked entries in the archive. DataFilter::For resolves a data filter's data file and its
 * filtered copy once, and EntryName consults that result for each entry.
 */
#include "packaging/archivemanager/naming.h"

#include <filesystem>

#include "platform/file_tree.h"
#include "support/utf8_path.h"

namespace quorvex::archivemanager {

namespace {

constexpr std::string_view kTempJobFile = ".quorvex-temp.yaml";
constexpr std::string_view kProcessedJobFile = ".quorvex.yaml";
constexpr std::string_view kJsonExt = ".json";
constexpr std::string_view kCopySuffix = "_temp.json";

}  // namespace

DataFilter DataFilter::For(const std::string& filterSetting, const std::vector<std::string>& dataJsonPaths,
                           const std::string& targetDir) {
  DataFilter filter;
  // Only the first of dataJsonPaths counts; the filter stays inactive without a setting or a first
  // data file.
  if (filterSetting.empty() || dataJsonPaths.empty() || dataJsonPaths.front().empty()) return filter;
  const std::string& named = dataJsonPaths.front();
  const std::string joined = support::Utf8Path(named).is_absolute() ? named : targetDir + "/" + named;
  auto dataFile = platform::AbsolutePath(joined);
  if (!dataFile.ok()) return filter;
  const size_t slash = dataFile->rfind('/');
  const std::string folder = dataFile->substr(0, slash);
  std::string base = dataFile->substr(slash + 1);
  // For /p/data/users.json the folder is /p/data, the base users.json and the stem users, so the
  // copy is /p/data/users_temp.json; a name without ".json" keeps its whole base as its stem.
  std::string stem = base.ends_with(kJsonExt) ? base.substr(0, base.size() - kJsonExt.size()) : base;
  filter.active = true;
  filter.dataFile = *dataFile;
  filter.copy = folder + "/" + stem + std::string(kCopySuffix);
  filter.dataName = std::move(base);
  return filter;
}

std::optional<std::string> EntryName(const WalkEntry& entry, const DataFilter& filter) {
  std::string name;
  // Matches the base name at any depth and drops relDir, so a nested one is also named at the
  // root.
  if (entry.baseName == kTempJobFile) {
    name = kProcessedJobFile;
  } else if (filter.active && !entry.isDir && entry.fullPath == filter.copy) {
    // The copy is stored in its own folder under the data file's base name.
    name = entry.relDir.empty() ? filter.dataName : entry.relDir + "/" + filter.dataName;
  } else if (filter.active && entry.baseName.ends_with(kJsonExt) && entry.fullPath == filter.dataFile) {
    return std::nullopt;
  } else {
    name = entry.lookupPath();
  }
  // Folders always end with "/", including a renamed one.
  if (entry.isDir) name += '/';
  return name;
}

}  // namespace quorvex::archivemanager
