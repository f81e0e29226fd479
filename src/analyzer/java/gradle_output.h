// The init script's output, "analyze.json": each Gradle project's declared
// repositories and resolved dependencies.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "analyzer/types/library.h"
#include "support/context.h"
#include "support/result.h"

namespace quorvex::java {

struct gradleProject {
  std::vector<std::string> Repos;              // "repos"; a repository without URL reads as empty
  std::map<std::string, types::Library> Deps;  // "deps": node id to its "name" and "version"
};

// Project name to project. Keys of a node match without case; "parentIds"
// and anything else are passed over. The reading ends with the error of
// `stop` once that is done.
support::Result<std::map<std::string, gradleProject>> DecodeGradleProjects(std::string_view text,
                                                                           const support::Context& stop = {});

}  // namespace quorvex::java
