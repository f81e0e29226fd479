/*
 * Turns a retry index into a wait: the nominal wait grows geometrically from the first one, and
 * Wait draws each actual wait uniformly around it.
 */
#include "tunnel/apiserver/restart_backoff.h"

#include <cmath>

namespace quorvex::apiserver {

std::chrono::milliseconds RestartBackoff::Nominal(int retry) const {
  // With the defaults, retry 2 gives 250 × 2² = 1000 ms.
  const double ms = static_cast<double>(initial.count()) * std::pow(factor, retry);
  return std::chrono::milliseconds(static_cast<int64_t>(std::llround(ms)));
}

std::chrono::milliseconds RestartBackoff::Wait(int retry, std::mt19937_64& random) const {
  const double nominal = static_cast<double>(Nominal(retry).count());
  // Around a nominal 1000 ms, a jitter of 0.05 draws from 950 to 1050 ms.
  std::uniform_real_distribution<double> band(nominal * (1 - jitter), nominal * (1 + jitter));
  return std::chrono::milliseconds(static_cast<int64_t>(std::llround(band(random))));
}

}  // namespace quorvex::apiserver
