// Internal to the platform layer: the lock that serialises every read and
// change of the process environment made through this layer.
#pragma once

#include <mutex>

namespace quorvex::platform {

// The process environment is one per process, so its guard is too.
std::mutex& EnvMutex();

}  // namespace quorvex::platform
