// The language data of the classification, as the generated table
// (linguist_data.cpp) holds it. Every list of languages is a list of indices
// into kLanguages, which is sorted by name, so a list's first entry is the
// alphabetically first language.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace quorvex::linguist::data {

// A key (an extension in lower case with its dot, a file name, an
// interpreter) and the languages it names.
struct KeyedLanguages {
  std::string_view key;
  std::span<const uint16_t> languages;
};

// A vendor or documentation path rule (a regular expression). A prefix-closed
// rule that matches "dir/" matches every path below dir as well.
struct PathRule {
  std::string_view pattern;
  bool prefixClosed;
};

// One condition of a heuristic: the content matches the pattern (or, when
// negative, does not).
struct HeuristicCondition {
  std::string_view pattern;
  bool negative;
};

struct Range {
  uint16_t first;
  uint16_t count;
};

// A rule picks its languages when all its conditions hold.
struct HeuristicRule {
  Range languages;   // into kHeuristicLanguages
  Range conditions;  // into kHeuristicConditions
};

// The rules of one extension, tried in order.
struct HeuristicGroup {
  std::string_view extension;
  uint16_t firstRule;
  uint16_t ruleCount;
};

extern const std::string_view kDataVersion;
extern const std::span<const std::string_view> kLanguages;
// Sorted by key.
extern const std::span<const KeyedLanguages> kExtensions;
extern const std::span<const KeyedLanguages> kFilenames;
extern const std::span<const KeyedLanguages> kInterpreters;
extern const std::span<const PathRule> kVendor;
extern const std::span<const PathRule> kDocumentation;
extern const std::span<const uint16_t> kHeuristicLanguages;
extern const std::span<const HeuristicCondition> kHeuristicConditions;
extern const std::span<const HeuristicRule> kHeuristicRules;
// Sorted by extension.
extern const std::span<const HeuristicGroup> kHeuristicGroups;

}  // namespace quorvex::linguist::data
