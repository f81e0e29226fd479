// The explicit start-up of the process. main calls InitProcess first, before
// anything else opens a descriptor, the hosts file and the command tree; no
// package does start-up work in a static initialiser.
#pragma once

namespace quorvex::cmd {

// Fixes what holds for the whole run from the moment the program starts: the
// standard descriptors open (on the null device where they were closed), the
// start time on every error line, whether the coded errors and the help
// texts carry colour (decided from the environment of this moment), and that
// a write to a pipe whose reader has gone fails rather than ends the process.
void InitProcess();

}  // namespace quorvex::cmd
