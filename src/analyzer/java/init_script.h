// The Gradle init script through which a Gradle build describes itself to
// the analyzer.
#pragma once

#include <string_view>

namespace quorvex::java {

// Once all projects are evaluated, for every project: the configurations
// whose name contains a match (without case) of the property
// "configuration" ("test.*" when unset), resolved leniently when resolution
// has errors, and their module dependencies walked from the first level,
// each node once; then, under the project's name, "repos" (each declared
// repository's URL, null for one without) and "deps" (node id
// "group:name@version" to {"name", "version", "parentIds"}, "root-node" for
// the project itself). The whole object is written as JSON to
// "analyze.json" in the folder the property "dirName" names (Java's
// temporary folder when unset) and printed.
std::string_view createInitGradleFile();

}  // namespace quorvex::java
