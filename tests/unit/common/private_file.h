// Whether a file is private to the user who runs the tests, as the files
// that hold the account's key must be: the mode 0600 on POSIX; on Windows an
// access list, read back from the system, whose every entry lets in that user
// alone (or the system account, which wine names on every file; entries
// inherited from the folder would show here too).
#pragma once

#include <string>

namespace quorvex::testing {

// Empty when the file at `path` is private; else what makes it not so.
std::string WhyNotPrivate(const std::string& path);

}  // namespace quorvex::testing
