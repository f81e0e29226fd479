/*
 * Keeps value-to-reference pairs in one vector, longest value first, behind a mutex. Add keeps
 * that order when it inserts, and Restore relies on it, so the first match found at a position is
 * the longest. Restore walks the text once: it copies each byte that starts no value and writes a
 * reference in place of each value it finds.
 */
#include "support/substitutions.h"

#include <algorithm>

namespace quorvex::support {

void Substitutions::Add(std::string value, std::string reference) {
  if (value.size() < kShortestValue || value == reference) return;
  std::lock_guard lock(mu_);
  auto same = std::find_if(values_.begin(), values_.end(), [&](const auto& v) { return v.first == value; });
  if (same != values_.end()) {
    same->second = std::move(reference);
    return;
  }
  // Inserting before the first shorter value keeps the longest-first order; a value as long as
  // ones already kept goes after them.
  auto at = std::find_if(values_.begin(), values_.end(), [&](const auto& v) { return v.first.size() < value.size(); });
  values_.emplace(at, std::move(value), std::move(reference));
}

std::string Substitutions::Restore(std::string_view text) const {
  std::lock_guard lock(mu_);
  // Most texts hold no value at all: each is looked for at the speed of a
  // plain search before the text is walked.
  const bool any = std::any_of(values_.begin(), values_.end(),
                               [&](const auto& v) { return text.find(v.first) != std::string_view::npos; });
  if (!any) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    auto found = std::find_if(values_.begin(), values_.end(),
                              [&](const auto& v) { return text.compare(pos, v.first.size(), v.first) == 0; });
    if (found == values_.end()) {
      out.push_back(text[pos++]);
      continue;
    }
    out += found->second;
    pos += found->first.size();
  }
  return out;
}

void Substitutions::Clear() {
  std::lock_guard lock(mu_);
  values_.clear();
}

}  // namespace quorvex::support
