// The process's standard descriptors as it found them at its start.
#pragma once

#include <cstdio>
#include <string_view>

namespace quorvex::platform {

// Makes sure the standard input, output and error are open: one that the
// program was started without (`quorvex serve >&- 2>&-`, as some supervisors
// start programs) is opened on the null device, so that no pipe, socket or
// file the program opens later ever takes its number and receives console
// text or is read as input. Remembers which of the outputs were closed. The
// first thing the program does, before anything opens a descriptor.
void OpenStandardStreams();

namespace detail {

// Whether `out` is the standard output or error and was closed when the
// program started (its text goes to the null device).
bool ClosedAtStart(std::FILE* out);

// Whether `out` can still be written, found without writing a byte: false
// for a pipe or socket whose reader has gone and a device that refuses every
// write.
bool StillWritable(std::FILE* out);

}  // namespace detail
}  // namespace quorvex::platform
