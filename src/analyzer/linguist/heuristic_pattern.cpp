#include "analyzer/linguist/heuristic_pattern.h"

#include <re2/re2.h>

#include <array>

namespace quorvex::linguist {

namespace {

// Perl's blanks: tab, line feed, vertical tab, form feed, carriage return,
// space. RE2's \s leaves out the vertical tab.
constexpr std::string_view kBlanks = R"(\t\n\x0B\f\r )";

bool IsWord(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsBlank(char c) {
  return c == '\t' || c == '\n' || c == '\x0B' || c == '\f' || c == '\r' || c == ' ';
}
bool IsSpaceOrTab(char c) {
  return c == ' ' || c == '\t';
}
char At(std::string_view s, size_t i) {
  return i < s.size() ? s[i] : '\0';
}

RE2::Options Latin1() {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_log_errors(false);
  return options;
}

// A Vim modeline that sets the file type "help":
//   (?:(?:^|[ \t])(?:vi|Vi(?=m))(?:m[<=>]?[0-9]+|m)?|[ \t]ex)
//   (?=:(?=[ \t]*set?[ \t][^\r\n:]+:)|:(?![ \t]*set?[ \t]))
//   (?:(?:[ \t]*:[ \t]*|[ \t])\w*(?:[ \t]*=(?:[^\\\s]|\\.)*)?)*[ \t:](?:filetype|ft|syntax)[ \t]*=(help)(?=$|\s|:)
// The look-aheads pin the opening word to the colon right after it, so each
// colon is tried in turn: the word before it, the "set" form after it, then
// the rest, which RE2 holds.
bool VimHelpModeline(std::string_view s) {
  static const RE2 rest(R"((?m)(?:(?:[ \t]*:[ \t]*|[ \t])\w*(?:[ \t]*=(?:[^\\\t\n\x0B\f\r ]|\\.)*)?)*)"
                        R"([ \t:](?:filetype|ft|syntax)[ \t]*=help(?:$|[\t\n\x0B\f\r ]|:))",
                        Latin1());
  // The word's start is at the text's or a line's start, or after a blank
  // that the pattern takes with it.
  auto opensAt = [&](size_t start) { return start == 0 || s[start - 1] == '\n' || IsSpaceOrTab(s[start - 1]); };
  // "vi", "vim", "Vim", "vim700", "vim<700" (never "Vi" alone) ending at `colon`.
  auto viWordBefore = [&](size_t colon) {
    if (colon >= 2 && s.substr(colon - 2, 2) == "vi" && opensAt(colon - 2)) return true;
    size_t end = colon;
    while (end > 0 && IsDigit(s[end - 1])) --end;
    const bool digits = end < colon;
    if (digits && end > 0 && (s[end - 1] == '<' || s[end - 1] == '=' || s[end - 1] == '>')) --end;
    return end >= 3 && s.substr(end - 2, 2) == "im" && (s[end - 3] == 'v' || s[end - 3] == 'V') && opensAt(end - 3);
  };
  auto exWordBefore = [&](size_t colon) {
    return colon >= 3 && s.substr(colon - 2, 2) == "ex" && IsSpaceOrTab(s[colon - 3]);
  };
  // After the colon: either no "set " form follows, or it does and another
  // colon ends it on the same line.
  auto setFormHolds = [&](size_t colon) {
    size_t i = colon + 1;
    while (IsSpaceOrTab(At(s, i))) ++i;
    if (At(s, i) != 's' || At(s, i + 1) != 'e') return true;
    i += 2;
    if (At(s, i) == 't') ++i;
    if (!IsSpaceOrTab(At(s, i))) return true;
    ++i;
    size_t j = i;
    while (j < s.size() && s[j] != '\r' && s[j] != '\n' && s[j] != ':') ++j;
    return j > i && At(s, j) == ':';
  };
  for (size_t colon = s.find(':'); colon != std::string_view::npos; colon = s.find(':', colon + 1)) {
    if (!viWordBefore(colon) && !exWordBefore(colon)) continue;
    if (!setFormHolds(colon)) continue;
    if (rest.Match(re2::StringPiece(s.data(), s.size()), colon, s.size(), RE2::ANCHOR_START, nullptr, 0)) return true;
  }
  return false;
}

// A hosts-file line:
//   (?xi) ^(?<ipv4>(?!\.)(?:\.?(?: 25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)\b){4})(?<cidr>/(3[0-2]|[12]?\d)\b)?
//   (?<domains>[ \t]+\w[-\w]*(?:\.\w[-\w]*)*(?<!-)\b)*+(?:$|\s)
// The address and the prefix length each end where their digits end; the
// names are a possessive loop, so each name is the first one Perl's search
// order finds and the loop never gives one back.
class HostsLine {
 public:
  explicit HostsLine(std::string_view s) : s_(s) {}

  bool Matches() const {
    // ^ in multi-line mode: the text's start and after every line feed.
    for (size_t line = 0; line < s_.size();) {
      if (MatchesAt(line)) return true;
      const size_t feed = s_.find('\n', line);
      if (feed == std::string_view::npos) break;
      line = feed + 1;
    }
    return false;
  }

 private:
  bool MatchesAt(size_t start) const {
    size_t i = start;
    for (int octet = 0; octet < 4; ++octet) {
      if (octet > 0) {
        if (At(s_, i) != '.') return false;
        ++i;
      }
      auto end = Octet(i);
      if (!end) return false;
      i = *end;
    }
    // With the prefix length first; without it when the rest then fails.
    if (At(s_, i) == '/') {
      size_t j = i + 1;
      while (IsDigit(At(s_, j))) ++j;
      const std::string_view digits = s_.substr(i + 1, j - i - 1);
      const bool valid = digits.size() == 1 || (digits.size() == 2 && (digits[0] == '1' || digits[0] == '2')) ||
                         (digits.size() == 2 && digits[0] == '3' && digits[1] <= '2');
      if (valid && !IsWord(At(s_, j)) && NamesThenEnd(j)) return true;
    }
    return NamesThenEnd(i);
  }

  // 0 to 255 without a leading zero, ending at a word boundary.
  std::optional<size_t> Octet(size_t i) const {
    size_t j = i;
    while (IsDigit(At(s_, j))) ++j;
    const std::string_view digits = s_.substr(i, j - i);
    if (digits.empty() || digits.size() > 3 || IsWord(At(s_, j))) return std::nullopt;
    if (digits.size() > 1 && digits[0] == '0') return std::nullopt;
    if (digits.size() == 3 && digits > "255") return std::nullopt;
    return j;
  }

  bool NamesThenEnd(size_t i) const {
    while (auto next = Name(i)) i = *next;
    const char c = At(s_, i);
    return i >= s_.size() || c == '\n' || IsBlank(c);
  }

  // One iteration: blanks, then the first name end in Perl's order.
  std::optional<size_t> Name(size_t i) const {
    size_t j = i;
    while (IsSpaceOrTab(At(s_, j))) ++j;
    if (j == i || !IsWord(At(s_, j))) return std::nullopt;
    return Segment(j + 1);
  }

  // After a name's first word character: the longest run of word characters
  // and hyphens first, then shorter ones; a dot and a word character after
  // the longest run open one more segment, tried before ending there.
  std::optional<size_t> Segment(size_t from) const {
    size_t run = from;
    while (IsWord(At(s_, run)) || At(s_, run) == '-') ++run;
    for (size_t end = run + 1; end-- > from;) {
      if (end == run && At(s_, end) == '.' && IsWord(At(s_, end + 1))) {
        if (auto deeper = Segment(end + 2)) return deeper;
      }
      if (s_[end - 1] != '-' && IsWord(s_[end - 1]) != IsWord(At(s_, end))) return end;
    }
    return std::nullopt;
  }

  std::string_view s_;
};

bool HostsFileLine(std::string_view s) {
  return HostsLine(s).Matches();
}

// An ad-block filter list's header:
//   \A\[(?<version>(?:[Aa]d[Bb]lock(?:[ \t][Pp]lus)?|u[Bb]lock(?:[ \t][Oo]rigin)?|[Aa]d[Gg]uard)
//   (?:[ \t] \d+(?:\.\d+)*+)?)(?:[ \t]?;[ \t]?\g<version>)*+\]
// No loop here could give anything back that lets the closing bracket
// match, so the possessive loops are plain ones and the call is the group
// written out again.
bool AdblockHeader(std::string_view s) {
  static const RE2 re(R"(\A\[(?:[Aa]d[Bb]lock(?:[ \t][Pp]lus)?|u[Bb]lock(?:[ \t][Oo]rigin)?|[Aa]d[Gg]uard))"
                      R"((?:[ \t] \d+(?:\.\d+)*)?)"
                      R"((?:[ \t]?;[ \t]?(?:[Aa]d[Bb]lock(?:[ \t][Pp]lus)?|u[Bb]lock(?:[ \t][Oo]rigin)?|[Aa]d[Gg]uard))"
                      R"((?:[ \t] \d+(?:\.\d+)*)?)*\])",
                      Latin1());
  return RE2::PartialMatch(re2::StringPiece(s.data(), s.size()), re);
}

struct OwnFormRow {
  std::string_view pattern;
  bool (*matches)(std::string_view);
};

const std::array<OwnFormRow, 3> kOwnForms = {{
    {R"((?:(?:^|[ \t])(?:vi|Vi(?=m))(?:m[<=>]?[0-9]+|m)?|[ \t]ex)(?=:(?=[ \t]*set?[ \t][^\r\n:]+:)|:(?![ \t]*set?[ \t]))(?:(?:[ \t]*:[ \t]*|[ \t])\w*(?:[ \t]*=(?:[^\\\s]|\\.)*)?)*[ \t:](?:filetype|ft|syntax)[ \t]*=(help)(?=$|\s|:))",
     VimHelpModeline},
    {R"((?xi) ^(?<ipv4>(?!\.)(?:\.?(?: 25[0-5]|   2[0-4]\d|   1\d\d|   [1-9]?\d)\b){4})(?<cidr>/(3[0-2]|[12]?\d)\b)?(?<domains>[ \t]+\w[-\w]* (?:\.\w[-\w]*)*(?<!-)\b)*+(?:$|\s))",
     HostsFileLine},
    {R"(\A\[(?<version>(?:[Aa]d[Bb]lock(?:[ \t][Pp]lus)?|u[Bb]lock(?:[ \t][Oo]rigin)?|[Aa]d[Gg]uard)(?:[ \t] \d+(?:\.\d+)*+)?)(?:[ \t]?;[ \t]?\g<version>)*+\])",
     AdblockHeader},
}};

// The rewrite of WithPerlBlanks, one character (or escape) at a time. A
// class is gathered whole before it is written, since a \S inside it turns
// it into an alternation.
class BlankRewrite {
 public:
  explicit BlankRewrite(std::string_view pattern) : pattern_(pattern) { out_.reserve(pattern.size() + 16); }

  std::optional<std::string> Result() {
    for (i_ = 0; i_ < pattern_.size(); ++i_) {
      if (!(inClass_ ? ClassStep() : OutsideStep())) return std::nullopt;
    }
    if (inClass_) return std::nullopt;
    return std::move(out_);
  }

 private:
  bool EscapeNext() const { return pattern_[i_] == '\\' && i_ + 1 < pattern_.size(); }

  // Outside a class: an escape, the start of a class, or a character kept.
  bool OutsideStep() {
    const char c = pattern_[i_];
    if (EscapeNext()) {
      const char n = pattern_[++i_];
      if (n == 's') {
        out_ += "[" + blanks_ + "]";
      } else if (n == 'S') {
        out_ += "[^" + blanks_ + "]";
      } else {
        out_ += c;
        out_ += n;
      }
    } else if (c == '[') {
      OpenClass();
    } else {
      out_ += c;
    }
    return true;
  }

  void OpenClass() {
    inClass_ = true;
    negated_ = false;
    nonBlanks_ = false;
    cls_.assign(1, '[');
    if (At(pattern_, i_ + 1) == '^') {
      negated_ = true;
      cls_ += '^';
      ++i_;
    }
    // A "]" first in a class is a member, not its end.
    if (At(pattern_, i_ + 1) == ']') {
      cls_ += ']';
      ++i_;
    }
  }

  // Inside a class: an escape, a named class such as [:alpha:], a member,
  // or the end.
  bool ClassStep() {
    const char c = pattern_[i_];
    if (EscapeNext()) return ClassEscape(pattern_[++i_]);
    if (c == '[' && At(pattern_, i_ + 1) == ':') {
      const size_t end = pattern_.find(":]", i_ + 2);
      if (end == std::string_view::npos) return false;
      cls_ += pattern_.substr(i_, end + 2 - i_);
      i_ = end + 1;
    } else if (c != ']') {
      cls_ += c;
    } else {
      CloseClass();
    }
    return true;
  }

  bool ClassEscape(char n) {
    if (n == 's') {
      cls_ += blanks_;
    } else if (n == 'S') {
      if (negated_) return false;
      nonBlanks_ = true;
    } else {
      cls_ += '\\';
      cls_ += n;
    }
    return true;
  }

  void CloseClass() {
    inClass_ = false;
    cls_ += ']';
    if (!nonBlanks_) {
      out_ += cls_;
    } else if (cls_ == "[]") {
      out_ += "[^" + blanks_ + "]";
    } else {
      out_ += "(?:" + cls_ + "|[^" + blanks_ + "])";
    }
  }

  const std::string blanks_{kBlanks};
  std::string_view pattern_;
  size_t i_ = 0;
  std::string out_;
  bool inClass_ = false;
  bool negated_ = false;
  bool nonBlanks_ = false;  // the class holds \S
  std::string cls_;
};

}  // namespace

std::optional<std::string> WithPerlBlanks(std::string_view pattern) {
  return BlankRewrite(pattern).Result();
}

HeuristicPattern::HeuristicPattern(std::string_view pattern) {
  for (const auto& row : kOwnForms) {
    if (row.pattern == pattern) {
      own_ = row.matches;
      return;
    }
  }
  auto translated = WithPerlBlanks(pattern);
  if (!translated) return;
  auto re = std::make_unique<RE2>("(?m)" + *translated, Latin1());
  if (re->ok()) re_ = std::move(re);
}

HeuristicPattern::~HeuristicPattern() = default;

bool HeuristicPattern::Matches(std::string_view content) const {
  if (own_) return own_(content);
  return re_ && RE2::PartialMatch(re2::StringPiece(content.data(), content.size()), *re_);
}

}  // namespace quorvex::linguist
