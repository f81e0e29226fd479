/*
 * Loads a shared library on Windows with LoadLibraryA, taking the first name that loads and
 * joining each failure as "name: error code" with "; " into the returned error; FindSymbol looks
 * up a symbol with GetProcAddress.
 */
#ifdef _WIN32

#include <windows.h>

#include "platform/shared_library.h"
#include "support/format.h"

namespace quorvex::platform {

support::Result<void*> OpenSharedLibrary(std::initializer_list<const char*> names) {
  std::string why;
  for (const char* name : names) {
    if (HMODULE library = ::LoadLibraryA(name)) return reinterpret_cast<void*>(library);
    if (!why.empty()) why += "; ";
    why += support::Sprintf("%s: error %d", name, static_cast<int>(::GetLastError()));
  }
  return support::Errorf("cannot load a shared library: %s", why);
}

void* FindSymbol(void* library, const char* symbol) {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), symbol));
}

}  // namespace quorvex::platform

#endif  // _WIN32
