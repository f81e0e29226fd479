// The waits between the serve attempts of the run-time API server: the first
// wait, growing by a factor per retry, each drawn at random within a jitter
// band around its nominal value, for a limited number of retries.
#pragma once

#include <chrono>
#include <random>

namespace quorvex::apiserver {

struct RestartBackoff {
  std::chrono::milliseconds initial{250};
  double factor = 2;
  double jitter = 0.05;  // a wait lies within ±5 % of its nominal value
  int maxRetries = 5;    // attempts = maxRetries + 1

  // The nominal wait before retry `retry` (0 for the first retry).
  std::chrono::milliseconds Nominal(int retry) const;
  // The wait before retry `retry`, with jitter drawn from `random`.
  std::chrono::milliseconds Wait(int retry, std::mt19937_64& random) const;
};

}  // namespace quorvex::apiserver
