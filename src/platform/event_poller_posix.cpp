/*
 * Builds EventPoller on epoll. Sockets and the stop signal's read end are registered for reading,
 * level-triggered, under their tags. An eventfd registered under the Impl's own address lets Wake
 * end a Wait. Wait appends the ready tags and reads the eventfd, which resets its counter so it
 * stops reporting ready.
 */
#ifndef _WIN32

#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <thread>

#include "platform/event_poller.h"
#include "platform/fd_posix.h"
#include "platform/stop_signal_posix.h"

namespace quorvex::platform {

struct EventPoller::Impl {
  detail::Fd epoll;
  detail::Fd wake;  // an eventfd; its own tag is the Impl

  // Reports `tag` while `fd` has bytes to read (or has ended).
  bool WatchReadable(int fd, void* tag) const {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = tag;
    return ::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, fd, &ev) == 0;
  }
};

bool EventPoller::Supported() {
  return true;
}

EventPoller::EventPoller() : impl_(std::make_unique<Impl>()) {
  impl_->epoll = detail::Fd(::epoll_create1(EPOLL_CLOEXEC));
  impl_->wake = detail::Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  // Any failure resets epoll, so ok() is false; a poller that cannot be woken counts as unusable.
  if (!ok() || !impl_->wake.valid() || !impl_->WatchReadable(impl_->wake.get(), impl_.get())) impl_->epoll.Reset();
}

EventPoller::~EventPoller() = default;

bool EventPoller::ok() const {
  return impl_->epoll.valid();
}

bool EventPoller::Watch(SocketHandle socket, void* tag) {
  return impl_->WatchReadable(static_cast<int>(socket), tag);
}

void EventPoller::Unwatch(SocketHandle socket) {
  epoll_event ev{};
  ::epoll_ctl(impl_->epoll.get(), EPOLL_CTL_DEL, static_cast<int>(socket), &ev);
}

bool EventPoller::WatchStop(const StopSignal& stop, void* tag) {
  const int fd = stop.impl().readEnd.get();
  return fd >= 0 && impl_->WatchReadable(fd, tag);
}

void EventPoller::Wait(std::chrono::milliseconds limit, std::vector<void*>& ready) {
  epoll_event events[64];
  // A negative limit waits without end (-1). Larger limits are capped at 2^30 ms so they fit an
  // int: 2^31 ms becomes 2^30.
  const int millis = limit.count() < 0 ? -1 : limit.count() > 1 << 30 ? 1 << 30 : static_cast<int>(limit.count());
  // At most 64 events per call, and the rest stay ready for the next Wait. An error returns -1, so
  // nothing is appended.
  const int n = ::epoll_wait(impl_->epoll.get(), events, 64, millis);
  for (int i = 0; i < n; ++i) {
    if (events[i].data.ptr != impl_.get()) {
      ready.push_back(events[i].data.ptr);
      continue;
    }
    std::uint64_t count = 0;
    ssize_t got = ::read(impl_->wake.get(), &count, sizeof count);
    (void)got;  // a wake that was already taken leaves nothing to read
  }
}

void EventPoller::Wake() {
  const std::uint64_t one = 1;
  ssize_t n = ::write(impl_->wake.get(), &one, sizeof one);
  (void)n;  // the counter is past zero either way
}

unsigned UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask counts only processors this process may use; when it cannot be read, the
  // hardware count is used, and never less than 1.
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

}  // namespace quorvex::platform

#endif  // !_WIN32
