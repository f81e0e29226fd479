// Durations as people read them in log lines: "850ms", "1.5s", "1m2.5s",
// "2h0m0s" (the largest unit first, seconds with their fraction).
#pragma once

#include <chrono>
#include <string>

namespace quorvex::support {

std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace quorvex::support
