// Readiness of many sockets in one wait, so that a server serves many
// connections on a few threads. Linux waits with epoll; elsewhere
// Supported() is false and a server gives each connection a thread.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "platform/server_socket.h"

namespace quorvex::platform {

class EventPoller {
 public:
  static bool Supported();

  EventPoller();
  ~EventPoller();
  EventPoller(const EventPoller&) = delete;
  EventPoller& operator=(const EventPoller&) = delete;

  // False when the poller could not be made.
  bool ok() const;
  // Reports `tag` at every wait while `socket` has bytes to read or has
  // ended, until Unwatch.
  bool Watch(SocketHandle socket, void* tag);
  void Unwatch(SocketHandle socket);
  // Reports `tag` at every wait once `stop` is raised.
  bool WatchStop(const StopSignal& stop, void* tag);
  // Waits up to `limit` (no limit when negative) and appends the tags that
  // are ready; Wake ends the wait early with none.
  void Wait(std::chrono::milliseconds limit, std::vector<void*>& ready);
  // Ends the current or next Wait; safe from any thread.
  void Wake();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The processors this process may run on.
unsigned UsableProcessors();

}  // namespace quorvex::platform
