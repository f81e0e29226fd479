// An error that decides the process exit status itself. Library code never
// ends the process: where a failure must end the run with a given status (a
// restarted child's status, a fatal log line), it returns this error and
// passes it up unchanged; main turns it into the exit status.
#pragma once

#include <string>

#include "support/error.h"

namespace quorvex::support {

struct ExitError {
  int status = 1;
  // The failure was already told to the user (a fatal line, a printed
  // notice); the command tree does not print it again.
  bool reported = false;
  std::string Error() const { return "exit status " + std::to_string(status); }
};

// The exit error along the wrap chain of `err`, or nullptr.
inline const ExitError* AsExitError(const error& err) {
  return As<ExitError>(err);
}

}  // namespace quorvex::support
