// One content condition of the language data's heuristics, matched with RE2.
// The data writes its patterns for a Perl-style engine working on bytes, in
// multi-line mode (^ and $ at every line); RE2 reads them in Latin-1, so every
// byte is one character as there, with \s and \S widened to the vertical tab
// that Perl counts as a blank. The few patterns that need what RE2 lacks
// (look-around, possessive loops, subroutine calls) have their own forms here,
// written to give the same verdict on every text.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace quorvex::linguist {

class HeuristicPattern {
 public:
  explicit HeuristicPattern(std::string_view pattern);
  ~HeuristicPattern();
  HeuristicPattern(const HeuristicPattern&) = delete;
  HeuristicPattern& operator=(const HeuristicPattern&) = delete;

  // False when the pattern is neither valid for RE2 nor one with its own
  // form: it then matches nothing. The program makes no use of it; the tests
  // hold every condition of the language data to having a form.
  bool ok() const { return own_ != nullptr || re_ != nullptr; }
  // True when the pattern finds a match anywhere in `content`.
  bool Matches(std::string_view content) const;

 private:
  using OwnForm = bool (*)(std::string_view content);
  OwnForm own_ = nullptr;
  std::unique_ptr<re2::RE2> re_;
};

// `pattern` in RE2's syntax with Perl's blanks: \s and \S outside a class
// become classes that count the vertical tab; inside a class \s adds its
// characters and \S the class of the non-blanks. Empty when the pattern has
// \S inside a negated class, which RE2 cannot hold.
std::optional<std::string> WithPerlBlanks(std::string_view pattern);

}  // namespace quorvex::linguist
