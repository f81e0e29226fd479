// Edit distance and "did you mean" suggestions for words a user mistyped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvex::support {

// The Levenshtein distance between `a` and `b` (insertions, deletions and
// substitutions each cost 1), optionally ignoring ASCII letter case.
int EditDistance(std::string_view a, std::string_view b, bool ignoreCase = false);

// The candidates that `typed` may have meant, in the order given: those within
// `maxDistance` edits (letter case ignored) and those that start with `typed`.
std::vector<std::string> Suggest(std::string_view typed, const std::vector<std::string>& candidates,
                                 int maxDistance = 2);

}  // namespace quorvex::support
