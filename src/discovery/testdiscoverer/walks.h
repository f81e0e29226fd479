// The ways of discovery that need no runner: walking a project folder for
// test files, normalising the paths that a Provar discovery gives, and
// expanding a list of tests by the browsers the job file names.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "jobfile/models/records.h"
#include "support/error.h"
#include "foundation/lumber/fwd.h"

namespace quorvex::testdiscoverer {

// Visits `root` and everything below it, each folder before its entries and
// the entries of a folder in lexical order; links are not followed. The first
// failure to examine or read an entry ends the walk and is returned.
support::error WalkLexically(const std::filesystem::path& root,
                             const std::function<void(const std::filesystem::path& path, bool isDir)>& visit);

// The extension of a path's last element: from its last dot on, or empty.
std::string Extension(const std::filesystem::path& path);

struct Walked {
  std::vector<std::string> names;
  support::error err;  // a walk failure, beside what was found before it
};

// Every entry under `root` that is not a folder, by its base name without
// the extension.
Walked CitsTestNames(const std::filesystem::path& root);

// Every entry (file or folder) under `folder`, relative to the working
// directory, whose extension is exactly `ext`; a walk failure is logged and
// what was found before it kept.
std::vector<std::string> FindByExtension(const std::string& folder, std::string_view ext, lumber::Logger& logger);

// The lines of a Provar discovery as paths relative to the project: blanks
// and carriage returns trimmed, the project folder `cwd` taken off, "./" put
// in front and backslashes turned into slashes. At the "folder" discovery
// level the shallowest folders that hold the listed entries come back instead
// (in no fixed order); otherwise the lines, expanded by browsers.
std::vector<std::string> NormaliseProvar(std::string_view text, const std::string& cwd,
                                         const models::Framework& framework);

// Each item once per browser of additional_args.browsers, as
// "<item> browserConfig=<name>-<version>"; the items themselves when no
// browser is named.
std::vector<std::string> AddBrowsers(const std::vector<std::string>& items, const models::Framework& framework);

}  // namespace quorvex::testdiscoverer
