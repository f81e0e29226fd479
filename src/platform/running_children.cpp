#include "platform/running_children.h"

#include <map>
#include <mutex>
#include <utility>

namespace quorvex::platform {
namespace {

struct Registry {
  std::mutex mu;
  uint64_t next = 0;
  std::map<uint64_t, std::function<void()>> stops;
};

// Never destroyed: a signal may end the process while other threads still
// start or reap programs.
Registry& TheRegistry() {
  static auto* registry = new Registry();
  return *registry;
}

}  // namespace

RunningChild::RunningChild(std::function<void()> stop) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mu);
  id_ = ++r.next;
  r.stops.emplace(id_, std::move(stop));
}

RunningChild::~RunningChild() {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mu);
  r.stops.erase(id_);
}

void StopEveryChild() {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mu);
  for (const auto& [id, stop] : r.stops) stop();
}

}  // namespace quorvex::platform
