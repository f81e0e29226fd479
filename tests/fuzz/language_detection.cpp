// Language detection over a project's files: any name (up to the first NUL
// byte) and content is classified without fault.
#include "analyzer/linguist/linguist.h"
#include "fuzz_input.h"

using namespace quorvex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::Text(data, size);
  const size_t split = text.find('\0');
  const std::string_view name = text.substr(0, split);
  const std::string_view content = split == std::string_view::npos ? std::string_view() : text.substr(split + 1);
  (void)linguist::IsBinary(content);
  (void)linguist::LanguageOf(name, content);
  (void)linguist::ClassifyPath(name);
  (void)linguist::CoversFolder(name);
  (void)linguist::IsTestPath(name);
  return 0;
}
