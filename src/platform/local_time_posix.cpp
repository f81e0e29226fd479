/*
 * Fills LocalTime from localtime_r, whose tm_gmtoff already holds the zone's offset.
 */
#ifndef _WIN32

#include "platform/local_time.h"

namespace quorvex::platform {

LocalTime ToLocalTime(std::time_t secs) {
  LocalTime out;
  ::localtime_r(&secs, &out.fields);
  out.utcOffsetSeconds = out.fields.tm_gmtoff;
  return out;
}

}  // namespace quorvex::platform

#endif  // !_WIN32
