// Starting a thread can fail: a limit on the user's processes and threads, or
// no room for the thread's stack. Such a failure is an error of whatever
// needed the thread, said and handled there, never an exception that ends
// the program.
#pragma once

#include <system_error>
#include <thread>
#include <utility>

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

}  // namespace quorvex::support
