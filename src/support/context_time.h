// The moment `d` from now, or nullopt when that lies beyond what the clock
// can represent ("never"), so that waits given a huge duration block without
// overflowing the clock.
#pragma once

#include <chrono>
#include <optional>

namespace quorvex::support {

inline std::optional<std::chrono::steady_clock::time_point> TimeAfter(std::chrono::steady_clock::duration d) {
  using Clock = std::chrono::steady_clock;
  const auto now = Clock::now();
  // Keep a wide margin: condition variables convert to other clocks inside.
  const auto limit = Clock::time_point::max() - std::chrono::hours(24 * 365 * 100);
  if (d > std::chrono::steady_clock::duration::zero() && d > limit - now) return std::nullopt;
  return now + d;
}

}  // namespace quorvex::support
