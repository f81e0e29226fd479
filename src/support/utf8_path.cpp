#include "support/utf8_path.h"

#include <string>

namespace quorvex::support {

std::filesystem::path Utf8Path(std::string_view text) {
  // The same bytes as char8_t: only the type tells the path to read them as UTF-8.
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace quorvex::support
