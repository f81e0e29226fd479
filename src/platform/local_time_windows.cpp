#ifdef _WIN32

#include <time.h>

#include "platform/local_time.h"

namespace quorvex::platform {

LocalTime ToLocalTime(std::time_t secs) {
  LocalTime out;
  ::localtime_s(&out.fields, &secs);
  // The local calendar fields read back as if they were UTC differ from the
  // instant by exactly the zone's offset at that instant.
  std::tm asUtc = out.fields;
  out.utcOffsetSeconds = static_cast<long>(::_mkgmtime(&asUtc) - secs);
  return out;
}

}  // namespace quorvex::platform

#endif  // _WIN32
