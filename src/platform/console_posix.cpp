/*
 * Outside Windows the answer is always false; no console is examined.
 */
#ifndef _WIN32

#include "platform/console.h"

namespace quorvex::platform {

bool StartedFromFileExplorer() {
  return false;
}

}  // namespace quorvex::platform

#endif  // _WIN32
