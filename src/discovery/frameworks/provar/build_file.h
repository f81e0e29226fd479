// The copy of a Provar project's ANT build file that the remote machines run:
// the Provar home, licence and result properties pointed at the folders the
// fetch commands make, the test selection turned into the `unit.test`
// property, and optionally the browser chosen per task.
#pragma once

#include <string>

#include "support/error.h"
#include "foundation/lumber/fwd.h"

namespace quorvex::provar {

// The file written beside the user's build file.
inline constexpr std::string_view kBuildCopyName = ".vendrelBuild.xml";

struct BuildFileChange {
  std::string level;  // "file" or "folder": how a task's selection names its tests
  std::string type;   // "test" (test cases) or "plan" (test plans)
  bool browsers = false;
};

// Reads the build file at `path` (no document type is expanded) and writes
// the changed copy as ".vendrelBuild.xml" in its folder. Errors: the file's,
// the parser's, "no <project> element in build file <path>", the coded
// "ERR::YML::VAL" for an unknown type, and the write's.
support::error updateBuildXMLFile(const std::string& path, const BuildFileChange& change, lumber::Logger& logger);

}  // namespace quorvex::provar
