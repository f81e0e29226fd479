// The names that walked entries take in the archive, and the filtered copy of
// a data file (written beside it by the data-file validator) that stands in
// for the data file under the data file's own name.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "packaging/archivemanager/walk.h"

namespace quorvex::archivemanager {

// The data file of a run with a static data filter and its filtered copy
// "<stem>_temp.json" beside it; both resolve against the target directory.
struct DataFilter {
  bool active = false;
  std::string dataFile;  // absolute, slash form
  std::string copy;      // absolute, slash form
  std::string dataName;  // the data file's base name

  // Active when the filter setting is set and the job names a data file.
  static DataFilter For(const std::string& filterSetting, const std::vector<std::string>& dataJsonPaths,
                        const std::string& targetDir);
};

// The entry's name in the archive, or nothing when it is not stored: its
// relative folder, "/" and its base name, "/" after a folder; any
// ".quorvex-temp.yaml" becomes ".quorvex.yaml" at the root; the filtered copy
// takes the data file's name, and the data file itself is left out.
std::optional<std::string> EntryName(const WalkEntry& entry, const DataFilter& filter);

}  // namespace quorvex::archivemanager
