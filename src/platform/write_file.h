// Writing a whole small file into a folder the program does not own.
#pragma once

#include <string>
#include <string_view>

#include "support/error.h"

namespace quorvex::platform {

// Creates `path`, or empties it when it exists, and writes `data`. A symbolic
// link at `path` is refused rather than followed, and the permission bits
// `mode` are set on the open file, so an existing file gets them too
// (Windows: no such bits).
support::error WriteFileNoFollow(const std::string& path, std::string_view data, unsigned mode);

}  // namespace quorvex::platform
