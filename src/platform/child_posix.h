// Internal to the platform layer: a program started through fork, tied to
// this process as its caller says. Running programs (RunProcess) and
// starting this program again (RunAttached) both start theirs here.
#pragma once

#ifndef _WIN32

#include <signal.h>
#include <sys/types.h>

#include "platform/process.h"
#include "support/result.h"

namespace quorvex::platform::detail {

struct ChildTies {
  // Leads a process group of its own, so that cancellation reaches every
  // descendant with one kill. False: stays in this process's group, the
  // console's foreground group, as a program that takes the console over must
  // (an interrupt typed there reaches it, reading the console does not stop it).
  bool ownGroup = true;
  // Sent to the child when the thread that started it ends (on Linux), however
  // it ends: a helper is killed outright, a program that takes this one's
  // place is asked to end.
  int deathSignal = SIGKILL;
};

// Starts `spec`'s program (its argv, environment and working folder) through
// fork and exec on this process's own standard input, output and error, tied
// as `ties` says, and gives its process id once exec has succeeded. The
// caller waits for it. An error when it cannot be started, naming the program.
support::Result<pid_t> StartOnOwnStreams(const ProcessSpec& spec, ChildTies ties);

}  // namespace quorvex::platform::detail

#endif  // !_WIN32
