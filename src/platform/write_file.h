// Writing a whole small file into a folder the program does not own.
#pragma once

#include <string>
#include <string_view>

#include "support/error.h"

namespace quorvex::platform {

// Creates `path`, or empties it when it exists, and writes `data`: an
// OutputFile made with Create (a link at `path` refused, only a regular file
// written, `mode` set on the open file).
support::error WriteFileNoFollow(const std::string& path, std::string_view data, unsigned mode);

}  // namespace quorvex::platform
