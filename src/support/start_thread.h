// Starting a thread can fail: a limit on the user's processes and threads, or
// no room for the thread's stack. Such a failure is an error of whatever
// needed the thread, said and handled there, never an exception that ends
// the program.
#pragma once

#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "support/result.h"

namespace quorvex::support {

// "cannot start a thread: <the system's reason>".
error ThreadStartFailure(const std::system_error& e);

// The thread running `fn`, or why none could start.
template <class F>
Result<std::thread> StartThread(F&& fn) {
  try {
    return std::thread(std::forward<F>(fn));
  } catch (const std::system_error& e) {
    return ThreadStartFailure(e);
  }
}

// Starts up to `n` threads running `fn`, added to `threads`, for workers of
// which fewer only means slower: it stops at the first thread that cannot
// start and returns why (nil when all `n` started). The caller decides what
// none at all means.
template <class F>
error StartWorkers(std::vector<std::thread>& threads, size_t n, const F& fn) {
  for (size_t i = 0; i < n; ++i) {
    auto started = StartThread(fn);
    if (!started.ok()) return started.err();
    threads.push_back(std::move(*started));
  }
  return nullptr;
}

}  // namespace quorvex::support
