/*
 * Flattens a folder tree into its root folder, walking subfolders depth-first in name order so
 * that which file gets which suffix depends on names alone. ListSorted reads one folder's entries
 * and sorts them by name. MoveFiles recurses into each subfolder before moving anything of it,
 * then removes the subfolder if it is empty. Files lying directly in root are only counted in
 * `seen`, while deeper files are renamed into root. The caller's `seen` map is shared by the whole
 * walk and holds the next suffix number to try for each name.
 */
#include "packaging/artifactsmanager/flatten.h"

#include <algorithm>
#include <filesystem>

#include "foundation/errs/errs.h"
#include "foundation/lumber/logger.h"
#include "support/format.h"
#include "support/utf8_path.h"

namespace quorvex::artifactsmanager {

namespace fs = std::filesystem;

namespace {

// symlink_status is not followed, so a link at the name, even a dangling one, counts as taken.
bool Exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// For example base "report", k 2 and ext ".txt" give "report_2.txt".
std::string Candidate(const std::string& base, int k, const std::string& ext) {
  return support::Sprintf("%s_%d%s", base, k, ext);
}

}  // namespace

support::Result<std::vector<FolderEntry>> ListSorted(const std::string& folder) {
  std::error_code ec;
  fs::directory_iterator it(support::Utf8Path(folder), ec);
  if (ec) return support::Errorf("open %s: %s", folder, ec.message());
  std::vector<FolderEntry> entries;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    // An error while advancing ends the listing and is reported below, not as a partial list.
    if (ec) break;
    std::error_code statErr;
    // A failed stat is not checked; the entry is then kept as a non-folder.
    const auto status = it->symlink_status(statErr);
    entries.push_back({it->path().filename().string(), status.type() == fs::file_type::directory});
  }
  if (ec) return support::Errorf("readdir %s: %s", folder, ec.message());
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return entries;
}

support::error MoveFiles(const std::string& root, const std::string& current, lumber::Logger& logger,
                         std::map<std::string, int>& seen) {
  logger.Debugf("moving from root: %s, currentPath: %s", root, current);
  std::error_code ec;
  // The folder is opened here only to tell an unreadable folder (ERR::DAS::ODR) apart from a
  // failed listing (ERR::DAS::RDR).
  fs::directory_iterator probe(support::Utf8Path(current), ec);
  if (ec) {
    return errs::New("ERR::DAS::ODR",
                     support::Sprintf("Unable to read directory [%s] to download artefacts files", current),
                     {ec.message()});
  }
  auto entries = ListSorted(current);
  if (!entries.ok()) {
    return errs::New("ERR::DAS::RDR",
                     support::Sprintf("Unable to parse target [%s] directory to download artefacts files", current),
                     {entries.err().Error()}, entries.err());
  }
  for (const auto& entry : *entries) {
    const fs::path src = support::Utf8Path(current) / support::Utf8Path(entry.name);
    if (entry.isFolder) {
      logger.Debugf("rootPath: %s, srcPath: %s", root, src.string());
      // A subfolder that fails is logged and skipped, and its folder stays; this call itself fails
      // only when `current` cannot be read.
      if (auto err = MoveFiles(root, src.string(), logger, seen)) {
        logger.Errorf("Error moving files from %s: %v\n", src.string(), err);
        continue;
      }
      // fs::remove takes only an empty folder: whatever could not be moved
      // keeps its folder.
      std::error_code rmErr;
      fs::remove(src, rmErr);
      if (rmErr) {
        logger.Errorf("Error removing directory %s: %v\n", src.string(), rmErr.message());
      } else {
        logger.Debugf("Removed directory %s\n", src.string());
      }
      continue;
    }
    // Root's own files stay where they are; counting them makes the first file moved under the
    // same name start at "_1".
    if (support::Utf8Path(current) == support::Utf8Path(root)) {
      ++seen[entry.name];
      continue;
    }
    // The extension runs from the last ".", so "a.tar.gz" gives base "a.tar" and ext ".gz", and a
    // name without a dot has an empty ext.
    const size_t dot = entry.name.rfind('.');
    const std::string ext = dot == std::string::npos ? std::string() : entry.name.substr(dot);
    const std::string base = entry.name.substr(0, entry.name.size() - ext.size());
    int k = seen.contains(entry.name) ? seen[entry.name] : 0;
    fs::path candidate = support::Utf8Path(root) / support::Utf8Path(k == 0 ? entry.name : Candidate(base, k, ext));
    while (Exists(candidate)) {
      ++k;
      candidate = support::Utf8Path(root) / support::Utf8Path(Candidate(base, k, ext));
    }
    // Storing k + 1 makes the next file of the same name start past the one just given, without
    // probing again from 0.
    seen[entry.name] = k + 1;
    logger.Debugf("srcPath: %s, desPath: %s", src.string(), candidate.string());
    std::error_code mvErr;
    // A failed rename is logged and the file stays, which also keeps its folder from being
    // removed.
    fs::rename(src, candidate, mvErr);
    if (mvErr) {
      logger.Errorf("Error moving file %s: %v\n", src.string(), mvErr.message());
    } else {
      logger.Debugf("Moved file %s to %s\n", src.string(), candidate.string());
    }
  }
  return nullptr;
}

}  // namespace quorvex::artifactsmanager
