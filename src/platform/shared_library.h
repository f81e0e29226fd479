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

// Binds one function pointer after another, each to its symbol, and keeps
// the name of the first symbol the library lacks (empty when it has them all).
class SymbolBinder {
 public:
  explicit SymbolBinder(void* library) : library_(library) {}

  template <class F>
  SymbolBinder& operator()(const char* symbol, F& slot) {
    if (!BindSymbol(library_, symbol, slot) && missing_.empty()) missing_ = symbol;
    return *this;
  }

  const std::string& missing() const { return missing_; }

 private:
  void* library_;
  std::string missing_;
};

}  // namespace quorvex::platform
