#include "support/glob.h"

#include <cstdint>
#include <string>
#include <vector>

#include "support/format.h"
#include "support/strings.h"

namespace quorvex::support {

const error ErrBadPattern = New("syntax error in pattern");

namespace {

// One character of a name: a UTF-8 sequence decoded, or a stray byte taken
// alone, so "?" consumes a whole character.
char32_t NextChar(std::string_view s, size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  int len = 1;
  char32_t c = b0;
  if (b0 >= 0xC0 && b0 < 0xE0) {
    len = 2;
    c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 < 0xF0) {
    len = 3;
    c = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 < 0xF8) {
    len = 4;
    c = b0 & 0x07;
  } else {
    ++i;
    return b0;
  }
  if (i + len > s.size()) {
    ++i;
    return b0;
  }
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return b0;
    }
    c = (c << 6) | (b & 0x3F);
  }
  i += len;
  return c;
}

class ElementMatcher {
 public:
  ElementMatcher(std::string_view pattern, bool escapes) : p_(pattern), escapes_(escapes) {}

  // Checks the element's syntax without matching anything.
  bool Valid() const {
    size_t i = 0;
    while (i < p_.size()) {
      const char c = p_[i];
      if (c == '\\' && escapes_) {
        if (i + 1 >= p_.size()) return false;
        ++i;
        NextChar(p_, i);
      } else if (c == '[') {
        bool matched = false;
        if (!MatchClass(i, 0, matched)) return false;
      } else {
        NextChar(p_, i);
      }
    }
    return true;
  }

  bool Match(std::string_view name) const { return MatchFrom(0, name, 0); }

 private:
  // Matches p_[pi..] against name[ni..]. Only the latest "*" needs to be
  // retried (it can absorb whatever an earlier one would have), which keeps
  // the match linear in practice rather than exponential in the stars.
  bool MatchFrom(size_t pi, std::string_view name, size_t ni) const {
    size_t starP = std::string_view::npos;
    size_t starN = 0;
    while (true) {
      if (pi < p_.size() && p_[pi] == '*') {
        while (pi < p_.size() && p_[pi] == '*') ++pi;
        starP = pi;
        starN = ni;
        continue;
      }
      if (pi == p_.size() && ni == name.size()) return true;
      if (pi < p_.size() && ni < name.size() && StepOne(pi, name, ni)) continue;
      // Mismatch: let the last star take one more character and retry.
      if (starP == std::string_view::npos || starN >= name.size()) return false;
      NextChar(name, starN);
      pi = starP;
      ni = starN;
    }
  }

  // Matches one pattern item (not a star) against one character of the name;
  // advances both on success.
  bool StepOne(size_t& pi, std::string_view name, size_t& ni) const {
    size_t p = pi;
    size_t n = ni;
    const char c = p_[p];
    const char32_t ch = NextChar(name, n);
    if (c == '?') {
      ++p;
    } else if (c == '[') {
      bool matched = false;
      if (!MatchClass(p, ch, matched) || !matched) return false;
    } else {
      if (c == '\\' && escapes_) ++p;
      if (NextChar(p_, p) != ch) return false;
    }
    pi = p;
    ni = n;
    return true;
  }

  // Reads one class character at i (escape allowed); false on a syntax fault.
  bool ClassChar(size_t& i, char32_t& out) const {
    if (i >= p_.size()) return false;
    const char c = p_[i];
    if (c == '-' || c == ']') return false;
    if (c == '\\' && escapes_) {
      ++i;
      if (i >= p_.size()) return false;
    }
    out = NextChar(p_, i);
    return true;
  }

  // Parses the class starting at p_[i] == '[' and tells whether ch is in it.
  // Advances i past the closing ']'. False when the class is malformed.
  bool MatchClass(size_t& i, char32_t ch, bool& matched) const {
    ++i;
    bool negate = false;
    if (i < p_.size() && (p_[i] == '!' || p_[i] == '^')) {
      negate = true;
      ++i;
    }
    bool in = false;
    bool any = false;
    while (true) {
      if (i >= p_.size()) return false;  // unclosed
      if (p_[i] == ']' && any) {
        ++i;
        break;
      }
      char32_t lo = 0;
      if (!ClassChar(i, lo)) return false;
      char32_t hi = lo;
      if (i < p_.size() && p_[i] == '-') {
        ++i;
        if (!ClassChar(i, hi)) return false;
        if (hi < lo) return false;
      }
      if (lo <= ch && ch <= hi) in = true;
      any = true;
    }
    matched = in != negate;
    return true;
  }

  std::string_view p_;
  bool escapes_;
};

// Element-wise match; "**" elements take any number of path elements. The
// memo keeps patterns with several "**" from growing exponentially.
class PathMatcher {
 public:
  PathMatcher(const std::vector<std::string_view>& pattern, const std::vector<std::string_view>& path, bool escapes)
      : pat_(pattern), path_(path), escapes_(escapes), memo_((pattern.size() + 1) * (path.size() + 1), -1) {}

  bool Match(size_t pi, size_t ni) {
    int8_t& slot = memo_[pi * (path_.size() + 1) + ni];
    if (slot >= 0) return slot != 0;
    bool result = false;
    if (pi == pat_.size()) {
      result = ni == path_.size();
    } else if (pat_[pi] == "**") {
      for (size_t k = ni; k <= path_.size() && !result; ++k) result = Match(pi + 1, k);
    } else if (ni < path_.size()) {
      result = ElementMatcher(pat_[pi], escapes_).Match(path_[ni]) && Match(pi + 1, ni + 1);
    }
    slot = result ? 1 : 0;
    return result;
  }

 private:
  const std::vector<std::string_view>& pat_;
  const std::vector<std::string_view>& path_;
  bool escapes_;
  std::vector<int8_t> memo_;
};

}  // namespace

bool ValidGlob(std::string_view pattern, char separator) {
  const bool escapes = separator != '\\';
  for (std::string_view element : SplitViews(pattern, separator)) {
    if (!ElementMatcher(element, escapes).Valid()) return false;
  }
  return true;
}

Result<bool> GlobMatch(std::string_view pattern, std::string_view path, char separator) {
  if (!ValidGlob(pattern, separator)) return Errorf("%w: %q", ErrBadPattern, std::string(pattern));
  const auto patternParts = SplitViews(pattern, separator);
  const auto pathParts = SplitViews(path, separator);
  PathMatcher matcher(patternParts, pathParts, separator != '\\');
  return matcher.Match(0, 0);
}

}  // namespace quorvex::support
