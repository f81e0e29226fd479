#include "support/work_pool.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <new>
#include <thread>

#include "support/start_thread.h"

namespace quorvex::support {
namespace {

// Made before it is needed: an item that ran out of memory must still get
// an outcome without allocating one.
const error kOutOfMemory = New("out of memory");
const error kUnknownException = New("the task failed with an unknown exception");
// The outcome of an item until a worker takes it.
const error kNotTaken = New("no worker took the task");

}  // namespace

error CallGuarded(const std::function<error()>& fn) {
  try {
    return fn();
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  } catch (const std::exception& e) {
    try {
      return New(e.what());
    } catch (...) {
      return kOutOfMemory;
    }
  } catch (...) {
    return kUnknownException;
  }
}

PoolOutcome RunPool(const Context& ctx, size_t count, int workers, const std::function<error(size_t)>& work) {
  PoolOutcome outcome;
  outcome.items.assign(count, kNotTaken);
  std::atomic<size_t> next{0};
  auto takeItems = [&] {
    while (!ctx.Done()) {
      const size_t i = next.fetch_add(1);
      if (i >= count) return;
      outcome.items[i] = CallGuarded([&] { return work(i); });
    }
  };
  // Never more threads than items: the calling thread takes one share.
  const size_t wanted = std::min(count, static_cast<size_t>(std::max(workers, 1))) - (count > 0 ? 1 : 0);
  std::vector<std::thread> threads;
  threads.reserve(wanted);
  outcome.startFailure = StartWorkers(threads, wanted, takeItems);
  takeItems();
  for (auto& thread : threads) thread.join();
  for (auto& item : outcome.items) {
    if (Is(item, kNotTaken) && ctx.Done()) item = ctx.Err();
  }
  return outcome;
}

}  // namespace quorvex::support
