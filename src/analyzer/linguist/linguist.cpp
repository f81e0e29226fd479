// The classification over the generated table. The path rules are one RE2
// set each; the content heuristics are RE2 patterns too (heuristic_pattern.h),
// compiled once, on first use.
#include "analyzer/linguist/linguist.h"

#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "analyzer/linguist/data.h"
#include "analyzer/linguist/heuristic_pattern.h"
#include "support/strings.h"

namespace quorvex::linguist {
namespace {

// Heuristics look at no more of a file than this.
constexpr size_t kHeuristicBytes = 50 * 1024;

// An RE2 set with the indices of its patterns in the order added.
class PatternSet {
 public:
  // Set::Add returns RE2's index for the pattern, or -1 when it does not compile; the error text
  // is dropped. So ids_ holds one entry per pattern, in the order given. If Compile fails,
  // compiled_ stays false and both Match and Any report nothing.
  explicit PatternSet(const std::vector<std::string_view>& patterns) : set_(Options(), RE2::UNANCHORED) {
    for (auto pattern : patterns) {
      std::string error;
      ids_.push_back(set_.Add(re2::StringPiece(pattern.data(), pattern.size()), &error));
    }
    compiled_ = set_.Compile();
  }

  // The indices (in the order added) of the patterns that match.
  std::vector<int> Match(std::string_view text) const {
    std::vector<int> hits;
    if (!compiled_) return hits;
    std::vector<int> raw;
    // RE2's indices are mapped back to positions in the order added. Example: patterns {bad, B}
    // give ids_ {-1, 0}, so RE2's hit 0 becomes position 1. Hits come out in the order RE2 lists
    // them.
    if (!set_.Match(re2::StringPiece(text.data(), text.size()), &raw)) return hits;
    for (int id : raw) {
      auto it = std::find(ids_.begin(), ids_.end(), id);
      if (it != ids_.end()) hits.push_back(static_cast<int>(it - ids_.begin()));
    }
    return hits;
  }

  bool Any(std::string_view text) const {
    // Passing nullptr asks RE2 only whether some pattern matches, without collecting which.
    return compiled_ && set_.Match(re2::StringPiece(text.data(), text.size()), nullptr);
  }

 private:
  static RE2::Options Options() {
    RE2::Options options;
    // Patterns that fail to compile are tolerated (their id is -1), so RE2 is told not to log
    // them.
    options.set_log_errors(false);
    return options;
  }
  RE2::Set set_;
  std::vector<int> ids_;  // RE2's index of each pattern; -1 for one that did not compile
  bool compiled_ = false;
};

// Vendor rules first, then the documentation rules.
const PatternSet& PathRules() {
  // ClassifyPath and CoversFolder depend on this order: they treat positions below kVendor.size()
  // as vendor rules and the rest as documentation rules.
  static const PatternSet set([] {
    std::vector<std::string_view> patterns;
    for (const auto& rule : data::kVendor) patterns.push_back(rule.pattern);
    for (const auto& rule : data::kDocumentation) patterns.push_back(rule.pattern);
    return patterns;
  }());
  return set;
}

// The test-path conventions of several languages, which the data files
// themselves leave out.
const PatternSet& TestRules() {
  // The set is unanchored, so each rule uses (^|/) and $ to tie the match to a whole final name.
  // Example: "src/foo_test.go" matches the Go rule through "/".
  static const PatternSet set({
      R"((^|/)tests/.*Test\.php$)",
      R"((^|/)test/.*Test(s?)\.java$)",
      R"((^|/)test(/|/.*/)Test.*\.java$)",
      R"((^|/)test/.*(Test(s?)|Spec(s?))\.scala$)",
      R"((^|/)test_.*\.py$)",
      R"((^|/).*_test\.go$)",
      R"((^|/).*_(test|spec)\.rb$)",
      R"((^|/).*Test(s?)\.cs$)",
      R"((^|/).*\.(test|spec)\.(ts|tsx|js)$)",
  });
  return set;
}

std::span<const uint16_t> Lookup(std::span<const data::KeyedLanguages> rows, std::string_view key) {
  // rows must be sorted by key in ascending order for lower_bound. A key that is not present gives
  // an empty span, not the nearest row.
  auto it = std::lower_bound(rows.begin(), rows.end(), key,
                             [](const data::KeyedLanguages& row, std::string_view k) { return row.key < k; });
  if (it == rows.end() || it->key != key) return {};
  return it->languages;
}

// The interpreter a "#!" line names: the program's base name, the one after
// env (its options and variable settings passed over), with a trailing
// ".<digits>" dropped ("python2.7" is "python2").
std::string Interpreter(std::string_view content) {
  if (!content.starts_with("#!")) return {};
  // The text after "#!" up to the first newline, or to the end when there is none.
  std::string_view line =
      content.substr(2, content.find('\n') == std::string_view::npos ? std::string_view::npos : content.find('\n') - 2);
  // '\r' counts as a blank, so a CRLF line ending does not stick to the last word.
  auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  std::vector<std::string_view> words;
  for (size_t i = 0; i < line.size();) {
    while (i < line.size() && isBlank(line[i])) ++i;
    size_t start = i;
    while (i < line.size() && !isBlank(line[i])) ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  if (words.empty()) return {};
  auto baseName = [](std::string_view path) {
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
  };
  std::string_view script = baseName(words[0]);
  // Example: "#!/usr/bin/env -S python3 -u" gives the words {"/usr/bin/env", "-S", "python3",
  // "-u"}. "-S" is skipped as an option, and "python3" becomes the script. A line with only env
  // and options yields nothing.
  if (script == "env") {
    script = {};
    for (size_t i = 1; i < words.size(); ++i) {
      if (words[i].starts_with("-") || words[i].find('=') != std::string_view::npos) continue;
      script = words[i];
      break;
    }
    if (script.empty()) return {};
  }
  std::string name(script);
  size_t dot = name.rfind('.');
  // The suffix is cut only when at least one character follows the dot and every one of them is a
  // digit. "python2.7" becomes "python2"; "node." and "a.out" are kept as they are.
  if (dot != std::string::npos && dot + 1 < name.size() &&
      std::all_of(name.begin() + static_cast<std::ptrdiff_t>(dot) + 1, name.end(),
                  [](char c) { return c >= '0' && c <= '9'; })) {
    name.erase(dot);
  }
  return name;
}

// The heuristic conditions, each compiled once, on first use.
class Heuristics {
 public:
  // Every Slot is created here, at its final count. A once_flag cannot be moved, so patterns_ must
  // never grow after construction.
  Heuristics() : patterns_(data::kHeuristicConditions.size()) {}

  bool Matches(size_t condition, std::string_view content) {
    Slot& slot = patterns_[condition];
    // call_once makes threads that reach a condition for the first time at the same moment compile
    // it only once; the others wait for that result.
    std::call_once(slot.once, [&] {
      slot.pattern = std::make_unique<HeuristicPattern>(data::kHeuristicConditions[condition].pattern);
    });
    return slot.pattern->Matches(content);
  }

 private:
  struct Slot {
    std::once_flag once;
    std::unique_ptr<HeuristicPattern> pattern;
  };
  std::vector<Slot> patterns_;
};

Heuristics& SharedHeuristics() {
  static Heuristics heuristics;
  return heuristics;
}

bool Contains(std::span<const uint16_t> list, uint16_t id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

// The first candidate that the first applicable rule of the file's extension
// names, or nothing.
std::optional<uint16_t> ByHeuristics(std::string_view lowerName, std::string_view content,
                                     std::span<const uint16_t> candidates) {
  // substr clamps, so content shorter than the limit is kept whole.
  content = content.substr(0, kHeuristicBytes);
  for (const auto& group : data::kHeuristicGroups) {
    // The first group whose extension ends the lowercased name and whose rules name at least one
    // candidate is the only group used; a later group is tried only when an earlier one named
    // none.
    if (!lowerName.ends_with(group.extension)) continue;
    bool relevant = false;
    for (uint16_t r = group.firstRule; r < group.firstRule + group.ruleCount && !relevant; ++r) {
      const auto& rule = data::kHeuristicRules[r];
      for (uint16_t l = rule.languages.first; l < rule.languages.first + rule.languages.count; ++l) {
        if (Contains(candidates, data::kHeuristicLanguages[l])) relevant = true;
      }
    }
    if (!relevant) continue;
    for (uint16_t r = group.firstRule; r < group.firstRule + group.ruleCount; ++r) {
      const auto& rule = data::kHeuristicRules[r];
      bool holds = true;
      for (uint16_t c = rule.conditions.first; c < rule.conditions.first + rule.conditions.count && holds; ++c) {
        // A condition holds when its match result differs from its negative flag, so a negative
        // condition holds when nothing matches. Every condition of a rule must hold, and a rule
        // with no conditions always holds.
        holds = SharedHeuristics().Matches(c, content) != data::kHeuristicConditions[c].negative;
      }
      if (!holds) continue;
      for (uint16_t l = rule.languages.first; l < rule.languages.first + rule.languages.count; ++l) {
        if (Contains(candidates, data::kHeuristicLanguages[l])) return data::kHeuristicLanguages[l];
      }
      // The first rule that holds decides on its own: when it names no candidate, the result is
      // nothing and later rules are not tried.
      return std::nullopt;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

bool IsBinary(std::string_view content) {
  return content.substr(0, kBinarySniffBytes).find('\0') != std::string_view::npos;
}

std::string_view LanguageName(uint16_t id) {
  // An id outside the table gives an empty name.
  return id < data::kLanguages.size() ? data::kLanguages[id] : "";
}

std::span<const uint16_t> LanguageIdsByExtension(std::string_view fileName) {
  std::string lower = support::ToLower(fileName);
  // Dots are tried from the leftmost one, so the longest suffix is looked up first. Example:
  // "a.tar.gz" tries ".tar.gz", then ".gz".
  for (size_t dot = lower.find('.'); dot != std::string::npos; dot = lower.find('.', dot + 1)) {
    auto ids = Lookup(data::kExtensions, std::string_view(lower).substr(dot));
    if (!ids.empty()) return ids;
  }
  return {};
}

bool NamedByFileName(std::string_view fileName) {
  return !Lookup(data::kFilenames, fileName).empty() || !LanguageIdsByExtension(fileName).empty();
}

std::string_view FirstLanguageByExtension(std::string_view fileName) {
  auto ids = LanguageIdsByExtension(fileName);
  return ids.empty() ? std::string_view() : LanguageName(ids.front());
}

std::string_view LanguageOf(std::string_view fileName, std::string_view content) {
  if (IsBinary(content)) return {};
  // The exact name is compared as given, without lowering its case.
  std::span<const uint16_t> candidates = Lookup(data::kFilenames, fileName);
  if (candidates.empty()) {
    std::string interpreter = Interpreter(content);
    if (!interpreter.empty()) candidates = Lookup(data::kInterpreters, interpreter);
  }
  if (candidates.empty()) candidates = LanguageIdsByExtension(fileName);
  if (candidates.empty()) return {};
  // A single candidate decides without reading the content through heuristics.
  if (candidates.size() == 1) return LanguageName(candidates.front());
  if (auto picked = ByHeuristics(support::ToLower(fileName), content, candidates)) return LanguageName(*picked);
  return LanguageName(candidates.front());
}

PathVerdict ClassifyPath(std::string_view path) {
  PathVerdict verdict;
  for (int hit : PathRules().Match(path)) {
    if (static_cast<size_t>(hit) < data::kVendor.size()) {
      verdict.vendor = true;
    } else {
      verdict.documentation = true;
    }
  }
  return verdict;
}

bool CoversFolder(std::string_view dir) {
  // The trailing "/" lets rules for paths under dir match. Example: "vendor" is probed as
  // "vendor/". Only a matching rule marked prefixClosed counts as covering the whole folder.
  std::string probe = std::string(dir) + "/";
  for (int hit : PathRules().Match(probe)) {
    size_t i = static_cast<size_t>(hit);
    bool closed = i < data::kVendor.size() ? data::kVendor[i].prefixClosed
                                           : data::kDocumentation[i - data::kVendor.size()].prefixClosed;
    if (closed) return true;
  }
  return false;
}

bool IsTestPath(std::string_view path) {
  return TestRules().Any(path);
}

}  // namespace quorvex::linguist
