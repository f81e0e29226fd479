/*
 * Finds a code point's mapping by binary search over the generated table of runs, and applies that
 * mapping to each character of UTF-8 text, re-encoding the result.
 */
#include "support/upper_case.h"

#include <algorithm>

#include "support/strings.h"
#include "support/upper_case_data.h"

namespace quorvex::support {

char32_t SimpleUpperCase(char32_t c) {
  const detail::UpperCaseRun* begin = detail::kUpperCaseRuns;
  const detail::UpperCaseRun* end = begin + detail::kUpperCaseRunCount;
  // The first run that ends at or after `c`: the only one that may hold it.
  const detail::UpperCaseRun* run =
      std::lower_bound(begin, end, c, [](const detail::UpperCaseRun& r, char32_t code) { return r.last < code; });
  // A code point before the found run, or one its step skips, is kept. For a run with first 0x101,
  // last 0x12F, step 2 and delta -1, 0x103 maps to 0x102, while 0x102 itself is kept.
  if (run == end || c < run->first || (c - run->first) % run->step != 0) return c;
  return static_cast<char32_t>(static_cast<int64_t>(c) + run->delta);
}

std::string SimpleUpperCase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    bool wellFormed = false;
    const size_t length = Utf8SequenceAt(text, i, wellFormed);
    size_t ignored = 0;
    // Each ill-formed subpart becomes one U+FFFD; its length is at least 1, so the loop advances.
    AppendUtf8(out, wellFormed ? SimpleUpperCase(RuneAt(text, i, ignored)) : U'\uFFFD');
    i += length;
  }
  return out;
}

}  // namespace quorvex::support
