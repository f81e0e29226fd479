// Where the tests find the source tree (fixtures, the fake service), the
// build folder (the built programs, version.txt) and the public YAML
// conformance suite (its data/<id>.js files, fetched into a cache by
// scripts/install-deps.sh), as absolute paths.
#pragma once

#include <string>

namespace quorvex::testing {

const std::string& SourceDir();
const std::string& BinaryDir();
const std::string& YamlTestSuiteDir();

}  // namespace quorvex::testing
