// Where the tests find the source tree (fixtures, the fake service) and the
// build folder (the built programs, version.txt), as absolute paths.
#pragma once

#include <string>

namespace quorvex::testing {

const std::string& SourceDir();
const std::string& BinaryDir();

}  // namespace quorvex::testing
