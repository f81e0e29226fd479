// Reading a Gradle dependency lock file ("gradle.lockfile",
// "buildscript-gradle.lockfile"): one "group:artifact:version=configurations"
// line per locked module.
#pragma once

#include <string_view>

#include "analyzer/types/library.h"

namespace quorvex::java {

// A library per locked module, Name "group:artifact" and Version the locked
// version, each name and version once, in the order of the lines. Comment
// lines ("#") and lines that do not split at ":" into exactly three parts
// (the "empty=" line among them) are passed over.
types::Libraries ReadLockFile(std::string_view text);

}  // namespace quorvex::java
