// The local calendar: the time zone rules of the system the program runs on.
#pragma once

#include <ctime>

namespace quorvex::platform {

struct LocalTime {
  std::tm fields{};           // the calendar fields in local time
  long utcOffsetSeconds = 0;  // local time minus UTC, daylight saving included
};

// `secs` (seconds since the epoch) in local time.
LocalTime ToLocalTime(std::time_t secs);

}  // namespace quorvex::platform
