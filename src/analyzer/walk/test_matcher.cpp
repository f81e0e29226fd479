/*
 * Compiles the user's test-file patterns once, at construction, into a list of regular expressions
 * and a list of globs for each kind. Ignore and Match then try the regular expressions first and
 * the globs after them.
 */
#include "analyzer/walk/test_matcher.h"

#include <re2/re2.h>

#include "support/glob.h"

namespace quorvex::walk {

testFilePatternMatcher::testFilePatternMatcher(analysis::Logger& logger, const std::vector<std::string>& matchPatterns,
                                               const std::vector<std::string>& ignorePatterns)
    : logger_(logger), match_(extractMatchers(matchPatterns)), ignore_(extractMatchers(ignorePatterns)) {}

// Defined here, where re2::RE2 is a complete type. The header only declares RE2, and unique_ptr
// needs the full type to delete it.
testFilePatternMatcher::~testFilePatternMatcher() = default;

testFilePatternMatcher::Patterns testFilePatternMatcher::extractMatchers(const std::vector<std::string>& patterns) {
  Patterns out;
  RE2::Options options;
  options.set_log_errors(false);
  for (const auto& pattern : patterns) {
    auto re = std::make_unique<re2::RE2>(pattern, options);
    // A pattern that fails to compile as a regular expression is dropped silently; it may still
    // serve as a glob.
    if (re->ok()) out.regexes.push_back(std::move(re));
    if (support::ValidGlob(pattern, '/')) out.globs.push_back(pattern);
  }
  return out;
}

bool testFilePatternMatcher::Matches(const Patterns& patterns, const std::string& path) const {
  for (const auto& re : patterns.regexes) {
    // With PartialMatch, the expression may match anywhere in the path.
    if (re2::RE2::PartialMatch(path, *re)) return true;
  }
  for (const auto& glob : patterns.globs) {
    auto matched = support::GlobMatch(glob, path, '/');
    // A glob that errors on one path is logged and passed over, not treated as a match.
    if (!matched.ok()) {
      logger_.Debugf("error while matching glob: %v, for path %v", matched.err(), path);
      continue;
    }
    if (*matched) return true;
  }
  return false;
}

bool testFilePatternMatcher::Ignore(const std::string& path) const {
  return Matches(ignore_, path);
}

bool testFilePatternMatcher::Match(const std::string& path) const {
  return Matches(match_, path);
}

}  // namespace quorvex::walk
