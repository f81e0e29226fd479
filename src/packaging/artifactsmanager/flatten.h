// The flattening of an upload-artefact folder: every file below its
// subfolders moves up into it, under its own name or "<base>_<k><ext>" when
// that is taken, and subfolders left empty are removed. Nothing is made
// writable by others on the way, and a folder that still holds anything
// stays.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "support/result.h"
#include "foundation/lumber/fwd.h"

namespace quorvex::artifactsmanager {

struct FolderEntry {
  std::string name;
  bool isFolder = false;  // a real folder, not a link to one
};

// The entries of a folder sorted by name.
support::Result<std::vector<FolderEntry>> ListSorted(const std::string& folder);

// Moves the files below `current` up into `root`; `seen` counts the names
// met so far directly in root and given out as "<base>_<k><ext>".
support::error MoveFiles(const std::string& root, const std::string& current, lumber::Logger& logger,
                         std::map<std::string, int>& seen);

}  // namespace quorvex::artifactsmanager
