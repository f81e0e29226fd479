// The data-file filter: the input is a filter expression, a line break and a
// JSON document. Any expression either parses or fails naming its position;
// any document either decodes or fails; a parsed filter applied to a decoded
// document never fails on an array or an object, and what it keeps encodes
// and decodes again to the same text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "support/filter_expr.h"
#include "support/json_data.h"

using namespace quorvex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t cut = input.find('\n');
  const std::string_view expression = input.substr(0, cut);
  const std::string_view document = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);

  auto filter = support::FilterExpr::Parse(expression);
  if (!filter.ok()) {
    if (filter.err().Error().rfind("invalid filter expression at position ", 0) != 0) {
      std::fprintf(stderr, "invariant broken: a parse error names its position\n");
      std::abort();
    }
    return 0;
  }
  auto json = support::ParseJsonData(document);
  if (!json.ok()) return 0;
  const bool container = json->IsArray() || json->IsObject();
  auto kept = filter->Filter(std::move(*json));
  if (kept.ok() != container) {
    std::fprintf(stderr, "invariant broken: only arrays and objects are filtered\n");
    std::abort();
  }
  if (!kept.ok()) return 0;
  const std::string text = support::EncodeJsonDataIndented(*kept);
  auto again = support::ParseJsonData(text);
  if (!again.ok() || support::EncodeJsonDataIndented(*again) != text) {
    std::fprintf(stderr, "invariant broken: the built file reads back as written\n");
    std::abort();
  }
  return 0;
}
