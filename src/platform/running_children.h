// Every program started here and not yet reaped, so that a process that has
// to end at once (a second interrupt) can take them all with it.
#pragma once

#include <cstdint>
#include <functional>

namespace quorvex::platform {

// Keeps `stop` (ends one started program and its descendants) on the list
// while it lives. Move-only.
class RunningChild {
 public:
  explicit RunningChild(std::function<void()> stop);
  ~RunningChild();
  RunningChild(const RunningChild&) = delete;
  RunningChild& operator=(const RunningChild&) = delete;

 private:
  uint64_t id_;
};

// Ends every program on the list at once, without waiting for any.
void StopEveryChild();

}  // namespace quorvex::platform
