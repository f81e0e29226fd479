#ifndef _WIN32

#include "platform/console_write.h"

namespace quorvex::platform::detail {

bool WriteWhole(std::FILE* out, std::string_view text) {
  const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  return std::fflush(out) == 0 && written;
}

}  // namespace quorvex::platform::detail

#endif  // !_WIN32
