/*
 * Runs each task the library enqueues at once on the calling thread, so shutdown has nothing
 * pending.
 */
#include "tunnel/httpserver/inline_tasks.h"

#include <httplib.h>

#include <functional>
#include <memory>

namespace quorvex::httpserver {
namespace {

class InlineTasks final : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override {}
};

}  // namespace

httplib::TaskQueue* NewInlineTasks() {
  // Released because the library owns the queue.
  return std::make_unique<InlineTasks>().release();
}

}  // namespace quorvex::httpserver
