#ifndef _WIN32

#include "platform/file_names.h"

#include "support/strings.h"

namespace quorvex::platform {

std::string_view UnkeptFileName(std::string_view) {
  return {};
}

std::string FileNameKey(std::string_view name) {
#if defined(__APPLE__)
  // The usual macOS volume ignores case.
  return support::ToLower(name);
#else
  return std::string(name);
#endif
}

}  // namespace quorvex::platform

#endif  // !_WIN32
