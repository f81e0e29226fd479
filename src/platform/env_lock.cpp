/*
 * A function-local static makes the one mutex on first use.
 */
#include "platform/env_lock.h"

namespace quorvex::platform {

std::mutex& EnvMutex() {
  static std::mutex mu;
  return mu;
}

}  // namespace quorvex::platform
