// Internal to the platform layer: how a console write reaches the system,
// for WriteOutput (console_output.h).
#pragma once

#include <cstdio>
#include <string_view>

namespace quorvex::platform::detail {

// Writes `text` (UTF-8) to `out` and flushes it; false when it could not be
// written whole. A pipe or a file gets the bytes as they are. A Windows
// console gets the characters as UTF-16, so that it shows every one as
// written whatever its code page: the bytes of a character cut by the end of
// one write wait for the write that completes it, and bytes that are no
// UTF-8 (a program's output in the console's code page) go as they are.
// Safe from any thread.
bool WriteWhole(std::FILE* out, std::string_view text);

}  // namespace quorvex::platform::detail
