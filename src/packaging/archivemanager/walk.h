// The walk of the project tree that decides which files and folders go into
// the payload, and under which names. Depth first, the names of each folder
// in byte order, never through a symbolic link; the entry rules are applied
// in their fixed order and the first that applies decides.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_tree.h"
#include "support/error.h"
#include "support/ignore.h"
#include "foundation/lumber/fwd.h"

namespace quorvex::archivemanager {

// One entry that passed every rule.
struct WalkEntry {
  std::string fullPath;  // absolute, "/" between elements
  std::string relDir;    // its folder relative to the walk root, "" directly under it
  std::string baseName;
  bool isDir = false;
  platform::FileInfo info;  // of the entry; of its target for a followed link
  std::string lookupPath() const { return relDir.empty() ? baseName : relDir + "/" + baseName; }
};

struct WalkSpec {
  std::string root;     // absolute, slash form
  std::string workDir;  // absolute; upload globs match paths relative to it
  std::vector<std::string> globs;
  std::string archivePath;                       // the archive being written
  std::string jobFile;                           // the job file named on the command line (absolute), or ""
  std::string secretsFile;                       // the job-secret file (absolute), or ""
  std::string targetDir;                         // the folder of the ignore file
  const support::IgnoreRules* ignore = nullptr;  // nullptr: nothing ignored
};

// `name` under `folder` (slash form), with one "/" between them.
std::string Join(const std::string& folder, std::string_view name);

// Calls `visit` for every entry that passes the rules, in walk order. A
// failure to list a folder or examine an entry, or an error from `visit`,
// stops the walk and is returned. Links that lead out of the root, to a
// folder or nowhere, and entries that are neither files nor folders, are left
// out with a warning; a link to a file that the ignore file ignores is left
// out like that file.
support::error Walk(const WalkSpec& spec, lumber::Logger& logger,
                    const std::function<support::error(const WalkEntry&)>& visit);

}  // namespace quorvex::archivemanager
