// Opening a shared library while the program runs, for libraries that only
// some commands need: the process starts without them, and the first call
// that needs one loads it. The library stays loaded until the process ends.
#pragma once

#include <initializer_list>
#include <string>

#include "support/result.h"

namespace quorvex::platform {

// The first of `names` that loads (each a file name the system's loader
// searches for); the error names every one tried and why it failed.
support::Result<void*> OpenSharedLibrary(std::initializer_list<const char*> names);

// The address of `symbol` in `library`, or nullptr.
void* FindSymbol(void* library, const char* symbol);

// Sets `slot`, a function pointer, to `symbol` in `library`; false when the
// library lacks it.
template <class F>
bool BindSymbol(void* library, const char* symbol, F& slot) {
  slot = reinterpret_cast<F>(FindSymbol(library, symbol));
  return slot != nullptr;
}

}  // namespace quorvex::platform
