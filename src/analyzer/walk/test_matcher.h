// The user's test-file patterns (--test-match, --test-ignore). Each pattern
// is used as a regular expression when it compiles as one (it then matches
// anywhere in the path) and as a glob with "**" when it is a valid one (it
// then matches the whole path); a pattern can be both, or neither.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "analyzer/analysis/interfaces.h"
#include "analyzer/analysis/logger.h"

namespace re2 {
class RE2;
}

namespace quorvex::walk {

class testFilePatternMatcher final : public analysis::TestFileMatcher {
 public:
  testFilePatternMatcher(analysis::Logger& logger, const std::vector<std::string>& matchPatterns,
                         const std::vector<std::string>& ignorePatterns);
  ~testFilePatternMatcher() override;

  bool Ignore(const std::string& path) const override;
  bool Match(const std::string& path) const override;

 private:
  struct Patterns {
    std::vector<std::unique_ptr<re2::RE2>> regexes;
    std::vector<std::string> globs;
  };
  static Patterns extractMatchers(const std::vector<std::string>& patterns);
  bool Matches(const Patterns& patterns, const std::string& path) const;

  analysis::Logger& logger_;
  Patterns match_;
  Patterns ignore_;
};

}  // namespace quorvex::walk
