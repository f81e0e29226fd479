#ifndef _WIN32

#include <dlfcn.h>

#include "platform/shared_library.h"
#include "support/format.h"

namespace quorvex::platform {

support::Result<void*> OpenSharedLibrary(std::initializer_list<const char*> names) {
  std::string why;
  for (const char* name : names) {
    // Its symbols stay its own: they never stand in for the program's.
    if (void* library = ::dlopen(name, RTLD_NOW | RTLD_LOCAL)) return library;
    const char* reason = ::dlerror();
    if (!why.empty()) why += "; ";
    why += reason ? reason : name;
  }
  return support::Errorf("cannot load a shared library: %s", why);
}

void* FindSymbol(void* library, const char* symbol) {
  return ::dlsym(library, symbol);
}

}  // namespace quorvex::platform

#endif  // !_WIN32
