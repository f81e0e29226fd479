// Glob matching: any pattern and path (split at the first NUL byte) match,
// fail to match, or give the bad-pattern error, with either separator.
#include "fuzz_input.h"
#include "support/glob.h"

using namespace quorvex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::Text(data, size);
  const size_t split = text.find('\0');
  const std::string_view pattern = text.substr(0, split);
  const std::string_view path = split == std::string_view::npos ? std::string_view() : text.substr(split + 1);
  for (char separator : {'/', '\\'}) {
    auto matched = support::GlobMatch(pattern, path, separator);
    fuzz::Check(matched.ok() == support::ValidGlob(pattern, separator), "a pattern fails exactly when it is invalid");
  }
  return 0;
}
