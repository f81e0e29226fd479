#ifdef _WIN32

#include <windows.h>

#include "platform/console.h"

namespace quorvex::platform {

// A console shared with a shell lists at least two processes; one started
// from the file explorer lists only this one.
bool StartedFromFileExplorer() {
  DWORD processes[2];
  return GetConsoleProcessList(processes, 2) <= 1;
}

}  // namespace quorvex::platform

#endif  // _WIN32
