// Waiting for a fact in tests: another thread or process has reached a point
// that the test can see (a waiter count, a received message, a file), so
// that tests order events by what happened rather than by how long it took.
#pragma once

#include <chrono>
#include <thread>

namespace quorvex::testing {

// Long enough for a sanitised build on a machine whose every core is busy
// (where starting a Python program alone can take several seconds); only a
// broken test waits it out.
inline constexpr std::chrono::steady_clock::duration kWaitPatience = std::chrono::seconds(60);

// Checks `predicate` until it holds or `timeout` has passed; true when it held.
template <class Predicate>
bool WaitUntil(Predicate&& predicate, std::chrono::steady_clock::duration timeout = kWaitPatience) {
  const auto giveUp = std::chrono::steady_clock::now() + timeout;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() >= giveUp) return predicate();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

}  // namespace quorvex::testing
