/*
 * Computes edit distance with a two-row Levenshtein table and picks suggestions from a candidate
 * list using that distance and a prefix test.
 */
#include "support/suggest.h"
#include "support/strings.h"

#include <algorithm>
#include <cctype>

namespace quorvex::support {

int EditDistance(std::string_view a, std::string_view b, bool ignoreCase) {
  std::string s = ignoreCase ? ToLower(a) : std::string(a);
  std::string t = ignoreCase ? ToLower(b) : std::string(b);
  // One row of the distance matrix at a time.
  std::vector<int> prev(t.size() + 1), cur(t.size() + 1);
  for (size_t j = 0; j <= t.size(); ++j) prev[j] = static_cast<int>(j);
  for (size_t i = 1; i <= s.size(); ++i) {
    cur[0] = static_cast<int>(i);
    for (size_t j = 1; j <= t.size(); ++j) {
      int substitute = prev[j - 1] + (s[i - 1] == t[j - 1] ? 0 : 1);
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, substitute});
    }
    std::swap(prev, cur);
  }
  // After the last swap `prev` holds the final row; with an empty `a` it is still the first row,
  // so the result is the length of `b`. For example, "kitten" and "sitting" give 3.
  return prev[t.size()];
}

std::vector<std::string> Suggest(std::string_view typed, const std::vector<std::string>& candidates, int maxDistance) {
  std::vector<std::string> out;
  const std::string lowTyped = ToLower(typed);
  for (const auto& candidate : candidates) {
    bool close = EditDistance(typed, candidate, true) <= maxDistance;
    // An empty `typed` is a prefix of every candidate, so all of them are returned.
    bool prefix = ToLower(candidate).starts_with(lowTyped);
    if (close || prefix) out.push_back(candidate);
  }
  return out;
}

}  // namespace quorvex::support
