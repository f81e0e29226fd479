#ifdef _WIN32

#include <atomic>

#include "platform/standard_streams.h"
#include "platform/win_util_windows.h"

namespace quorvex::platform {
namespace {

// Whether the standard output and error had no handle at the start.
std::atomic<bool> gOutputClosedAtStart{false};
std::atomic<bool> gErrorClosedAtStart{false};

bool NoHandle(DWORD which) {
  const HANDLE handle = ::GetStdHandle(which);
  return handle == nullptr || handle == INVALID_HANDLE_VALUE;
}

}  // namespace

// A program started without a standard handle has no number for anything
// else to take: what it writes there goes nowhere, as to the null device.
void OpenStandardStreams() {
  gOutputClosedAtStart.store(NoHandle(STD_OUTPUT_HANDLE));
  gErrorClosedAtStart.store(NoHandle(STD_ERROR_HANDLE));
}

bool detail::ClosedAtStart(std::FILE* out) {
  if (out == stdout) return gOutputClosedAtStart.load();
  if (out == stderr) return gErrorClosedAtStart.load();
  return false;
}

bool detail::StillWritable(std::FILE*) {
  return true;
}

}  // namespace quorvex::platform

#endif  // _WIN32
