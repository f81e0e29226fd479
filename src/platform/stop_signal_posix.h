// Internal to the platform layer: a stop signal is a flag and a pipe whose
// read end turns readable, for good, once the signal is raised, so that any
// wait on sockets can also wait on it.
#pragma once

#ifndef _WIN32

#include <atomic>

#include "platform/fd_posix.h"
#include "platform/server_socket.h"

namespace quorvex::platform {

struct StopSignal::Impl {
  std::atomic<bool> raised{false};
  detail::Fd readEnd, writeEnd;
};

}  // namespace quorvex::platform

#endif  // !_WIN32
