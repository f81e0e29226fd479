#include "support/wildmatch.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>

namespace quorvex::support {

namespace {

using uchar = unsigned char;

// Outcomes of one attempt. The two aborts end the search early: no other
// split of the text can match once the text ran out, or once a single "*"
// would have to cross a "/" that only an enclosing "**" may cross.
enum Outcome { kMatch, kNoMatch, kAbortAll, kAbortToDoubleStar };

bool Ascii(uchar c) {
  return c < 0x80;
}
bool Upper(uchar c) {
  return c >= 'A' && c <= 'Z';
}
bool Lower(uchar c) {
  return c >= 'a' && c <= 'z';
}
bool ClassDigit(uchar c) {
  return c >= '0' && c <= '9';
}
bool Alpha(uchar c) {
  return Upper(c) || Lower(c);
}
bool Space(uchar c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool Print(uchar c) {
  return c >= 0x20 && c <= 0x7E;
}
bool Punct(uchar c) {
  return Print(c) && c != ' ' && !Alpha(c) && !ClassDigit(c);
}

// Whether `c` belongs to the POSIX class named by the `len` bytes at `name`;
// nothing when the name is none of them.
int InNamedClass(const uchar* name, size_t len, uchar c) {
  const std::string_view n(reinterpret_cast<const char*>(name), len);
  if (!Ascii(c)) {
    static constexpr std::string_view kNames[] = {"alnum", "alpha", "blank", "cntrl", "digit", "graph",
                                                  "lower", "print", "punct", "space", "upper", "xdigit"};
    for (std::string_view known : kNames) {
      if (n == known) return 0;
    }
    return -1;
  }
  if (n == "alnum") return Alpha(c) || ClassDigit(c);
  if (n == "alpha") return Alpha(c);
  if (n == "blank") return c == ' ' || c == '\t';
  if (n == "cntrl") return c < 0x20 || c == 0x7F;
  if (n == "digit") return ClassDigit(c);
  if (n == "graph") return Print(c) && c != ' ';
  if (n == "lower") return Lower(c);
  if (n == "print") return Print(c);
  if (n == "punct") return Punct(c);
  if (n == "space") return Space(c);
  if (n == "upper") return Upper(c);
  if (n == "xdigit") return ClassDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  return -1;
}

bool Special(uchar c) {
  return IsWildSpecial(static_cast<char>(c));
}

// Whether `c` is a member of the bracket expression at `p` (on its "["),
// with `p` left on its closing "]": 1 or 0, or -1 for one that never closes
// or names no known class, which ends the search.
int InBracket(const uchar*& p, uchar c) {
  uchar pc = *++p;
  if (pc == '!') pc = '^';
  const bool negated = pc == '^';
  if (negated) pc = *++p;
  uchar prev = 0;
  bool matched = false;
  // The first byte is a member even when it is "]".
  do {
    if (pc == '\0') return -1;
    if (pc == '\\') {
      pc = *++p;
      if (pc == '\0') return -1;
      if (c == pc) matched = true;
    } else if (pc == '-' && prev != 0 && p[1] != '\0' && p[1] != ']') {
      pc = *++p;
      if (pc == '\\') {
        pc = *++p;
        if (pc == '\0') return -1;
      }
      if (c <= pc && c >= prev) matched = true;
      pc = 0;  // a range's end starts no further range
    } else if (pc == '[' && p[1] == ':') {
      const uchar* name = p += 2;
      while ((pc = *p) != '\0' && pc != ']') ++p;
      if (pc == '\0') return -1;
      if (p - name - 1 < 0 || p[-1] != ':') {
        // No ":]": the "[" is an ordinary member.
        p = name - 2;
        pc = '[';
        if (c == pc) matched = true;
        continue;
      }
      const int in = InNamedClass(name, static_cast<size_t>(p - name - 1), c);
      if (in < 0) return -1;
      if (in > 0) matched = true;
      pc = 0;
    } else if (c == pc) {
      matched = true;
    }
  } while (prev = pc, (pc = *++p) != ']');
  return matched != negated ? 1 : 0;
}

// One pattern against one text, both ending with a NUL byte. A star tries
// the rest of the pattern at each later place in the text, so a pattern of
// many stars (say "**/**/**/...") would try the same rest at the same place
// again and again, exponentially often: each attempt's outcome is kept.
class Matcher {
 public:
  Matcher(const uchar* pattern, const uchar* text, bool pathname)
      : pattern_(pattern), text_(text), pathname_(pathname) {}

  Outcome Run() { return Match(pattern_, text_); }

 private:
  // `p` is where this attempt starts, which is also where a leading "**"
  // counts as one.
  Outcome Match(const uchar* p, const uchar* text);
  // A star and what follows it, with `p` on the star: the outcome, or
  // nothing when the match goes on past the "/" that `p` and `text` are
  // left on.
  std::optional<Outcome> MatchStar(const uchar*& p, const uchar*& text, const uchar* start);

  // Match, once for each place in the pattern and the text. The usual
  // pattern needs few attempts, which are not worth keeping.
  Outcome Attempt(const uchar* p, const uchar* text) {
    if (++attempts_ <= kUnkeptAttempts) return Match(p, text);
    const uint64_t key = (static_cast<uint64_t>(p - pattern_) << 32) | static_cast<uint64_t>(text - text_);
    if (const auto it = tried_.find(key); it != tried_.end()) return it->second;
    const Outcome outcome = Match(p, text);
    tried_.emplace(key, outcome);
    return outcome;
  }

  const uchar* const pattern_;
  const uchar* const text_;
  const bool pathname_;
  static constexpr int kUnkeptAttempts = 64;
  int attempts_ = 0;
  std::unordered_map<uint64_t, Outcome> tried_;
};

Outcome Matcher::Match(const uchar* p, const uchar* text) {
  const uchar* const start = p;
  for (uchar pc; (pc = *p) != '\0'; ++text, ++p) {
    const uchar tc = *text;
    if (tc == '\0' && pc != '*') return kAbortAll;
    switch (pc) {
      case '\\':
        pc = *++p;  // a trailing backslash compares the NUL, and fails
        [[fallthrough]];
      default:
        if (tc != pc) return kNoMatch;
        continue;
      case '?':
        if (pathname_ && tc == '/') return kNoMatch;
        continue;
      case '*':
        if (const std::optional<Outcome> outcome = MatchStar(p, text, start)) return *outcome;
        continue;  // the loop steps over the slash in both
      case '[': {
        const int member = InBracket(p, tc);
        if (member < 0) return kAbortAll;
        if (member == 0 || (pathname_ && tc == '/')) return kNoMatch;
        continue;
      }
    }
  }
  return *text != '\0' ? kNoMatch : kMatch;
}

std::optional<Outcome> Matcher::MatchStar(const uchar*& p, const uchar*& text, const uchar* start) {
  bool crossesSlash = !pathname_;
  if (*++p == '*') {
    const uchar* before = p - 2;
    while (*++p == '*') {}
    if (!pathname_) {
      crossesSlash = true;
    } else if ((before < start || *before == '/') && (*p == '\0' || *p == '/' || (p[0] == '\\' && p[1] == '/'))) {
      // "**/" may also match no folder at all.
      if (p[0] == '/' && Attempt(p + 1, text) == kMatch) return kMatch;
      crossesSlash = true;
    } else {
      crossesSlash = false;
    }
  }
  if (*p == '\0') {
    if (!crossesSlash && std::strchr(reinterpret_cast<const char*>(text), '/')) return kNoMatch;
    return kMatch;
  }
  if (!crossesSlash && *p == '/') {
    // One "*" before a "/" takes the rest of this folder's name.
    const char* slash = std::strchr(reinterpret_cast<const char*>(text), '/');
    if (!slash) return kNoMatch;
    text = reinterpret_cast<const uchar*>(slash);
    return std::nullopt;
  }
  for (uchar tc = *text; tc != '\0'; tc = *++text) {
    if (!Special(*p)) {
      // Skip ahead to the next place the literal after the star fits.
      const uchar want = *p;
      while ((tc = *text) != '\0' && (crossesSlash || tc != '/')) {
        if (tc == want) break;
        ++text;
      }
      if (tc != want) return kNoMatch;
    }
    const Outcome rest = Attempt(p, text);
    if (rest != kNoMatch) {
      if (!crossesSlash || rest != kAbortToDoubleStar) return rest;
    } else if (!crossesSlash && tc == '/') {
      return kAbortToDoubleStar;
    }
  }
  return kAbortAll;
}

}  // namespace

bool WildMatch(std::string_view pattern, std::string_view text, bool pathname) {
  const std::string p(pattern);
  const std::string t(text);
  return Matcher(reinterpret_cast<const uchar*>(p.c_str()), reinterpret_cast<const uchar*>(t.c_str()), pathname)
             .Run() == kMatch;
}

}  // namespace quorvex::support
