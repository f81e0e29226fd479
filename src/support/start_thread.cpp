/*
 * Builds the error StartThread returns when std::thread throws std::system_error.
 */
#include "support/start_thread.h"

#include <string>

namespace quorvex::support {

error ThreadStartFailure(const std::system_error& e) {
  return New(std::string("cannot start a thread: ") + e.code().message());
}

}  // namespace quorvex::support
