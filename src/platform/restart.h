// Starting this program again: the arguments it was started with, and a run
// of a program that shares this process's console (standard streams and, here,
// process group) the way a restarted executable must.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "support/result.h"

namespace quorvex::platform {

// The arguments this process was started with, the program's own name first
// (/proc/self/cmdline here, the command line on Windows).
support::Result<std::vector<std::string>> ProcessArguments();

// Runs argv[0] (a path) with the given arguments, this process's standard
// input, output and error, its whole environment with `extraEnv` set over it,
// and waits for it. Like system(), this process ignores interrupt and quit
// while it waits, so a Ctrl-C reaches the child alone; a terminate or hang-up
// signal sent to this process is passed on to the child (a hang-up that this
// process ignores, under nohup, stays ignored in both), and should this
// process die the child is ended too (a parent-death signal on Linux, a job
// object on Windows), so it never runs on alone. Returns the child's exit
// status (128+signal when a signal ended it); an error when it could not be
// started.
support::Result<int> RunAttached(const std::vector<std::string>& argv,
                                 const std::map<std::string, std::string>& extraEnv);

}  // namespace quorvex::platform
