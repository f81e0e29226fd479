// Internal to the platform layer: how a console write reaches the system,
// for WriteOutput (console_output.h).
#pragma once

#include <cstdio>
#include <string_view>

namespace quorvex::platform::detail {

// Writes `text` (UTF-8) to `out` and flushes it. A write that would block
// (an output left non-blocking by another program that shares it, whose
// reader is slow) waits until the output takes more; an interrupted one is
// tried again. False only when the output can no longer be written: a pipe
// or socket whose reader has gone, a descriptor that is closed or invalid, a
// device that is full or failing. A pipe or a file gets the bytes as they
// are; an output closed at the start (standard_streams.h) takes them all. A Windows
// console gets the characters as UTF-16, so that it shows every one as
// written whatever its code page: the bytes of a character cut by the end of
// one write wait for the write that completes it, and bytes that are no
// UTF-8 (a program's output in the console's code page) go as they are.
// Safe from any thread.
bool WriteWhole(std::FILE* out, std::string_view text);

}  // namespace quorvex::platform::detail
