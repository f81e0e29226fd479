// Ignore files of the project (gitignore semantics): any text gives rules,
// and any path (after the first NUL byte) is matched against them.
#include "fuzz_input.h"
#include "support/ignore.h"

using namespace quorvex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::Text(data, size);
  const size_t split = text.find('\0');
  const auto rules = support::IgnoreRules::Parse(text.substr(0, split));
  const std::string_view path = split == std::string_view::npos ? "src/a/b.txt" : text.substr(split + 1);
  for (bool isDir : {false, true}) {
    const bool ignored = rules.Ignored(path, isDir);
    const auto decided = rules.Decide(path, isDir);
    // An entry that its own patterns ignore is ignored.
    if (decided && *decided) fuzz::Check(ignored, "a decided entry is ignored");
  }
  return 0;
}
