#ifdef _WIN32

#include <thread>

#include "platform/event_poller.h"

namespace quorvex::platform {

// Winsock's poll cannot wait on the stop signal or a wake-up along with the
// sockets: servers give each connection a thread here, and this poller is
// never used.
struct EventPoller::Impl {};

bool EventPoller::Supported() {
  return false;
}

EventPoller::EventPoller() : impl_(std::make_unique<Impl>()) {}
EventPoller::~EventPoller() = default;
bool EventPoller::ok() const {
  return false;
}
bool EventPoller::Watch(SocketHandle, void*) {
  return false;
}
void EventPoller::Unwatch(SocketHandle) {}
bool EventPoller::WatchStop(const StopSignal&, void*) {
  return false;
}
void EventPoller::Wait(std::chrono::milliseconds, std::vector<void*>&) {}
void EventPoller::Wake() {}

unsigned UsableProcessors() {
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

}  // namespace quorvex::platform

#endif  // _WIN32
