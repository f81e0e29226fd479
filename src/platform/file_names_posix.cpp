#ifndef _WIN32

#include "platform/file_names.h"

namespace quorvex::platform {

std::string_view UnkeptFileName(std::string_view) {
  return {};
}

}  // namespace quorvex::platform

#endif  // !_WIN32
