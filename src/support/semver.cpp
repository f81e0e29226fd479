/*
 * Parses and orders semantic versions. ParseSemver walks the text once with a position: an
 * optional 'v', one to three dot-separated numbers read by ReadNumber, then an optional
 * pre-release up to the first '+', then optional build metadata, both split and checked by
 * SplitIdentifiers, and it fails if anything is left. CompareSemver orders by the three numbers,
 * then by whether a pre-release is present, then by its identifiers through CompareIdentifier;
 * build metadata and the original text are ignored.
 */
#include "support/semver.h"

#include <algorithm>
#include <charconv>

#include "support/format.h"

namespace quorvex::support {
namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool IsIdentChar(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!IsDigit(c)) return false;
  return true;
}

error Invalid(std::string_view text, std::string_view why) {
  return Errorf("invalid semantic version %q: %s", std::string(text), std::string(why));
}

// Reads one run of digits at `pos` into `out`.
bool ReadNumber(std::string_view s, size_t& pos, uint64_t& out, bool& overflow) {
  size_t start = pos;
  while (pos < s.size() && IsDigit(s[pos])) ++pos;
  if (pos == start) return false;
  auto [ptr, ec] = std::from_chars(s.data() + start, s.data() + pos, out);
  (void)ptr;
  overflow = ec == std::errc::result_out_of_range;
  return true;
}

// Splits a dot-separated identifier list; false when an identifier is empty
// or holds a character outside the alphabet.
bool SplitIdentifiers(std::string_view s, std::vector<std::string>& out) {
  size_t start = 0;
  while (true) {
    size_t dot = s.find('.', start);
    std::string_view part = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // An empty part covers a leading or trailing dot and two dots in a row, as in "a..b".
    if (part.empty()) return false;
    for (char c : part)
      if (!IsIdentChar(c)) return false;
    out.emplace_back(part);
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

int CompareNumbers(uint64_t a, uint64_t b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

int CompareIdentifier(const std::string& a, const std::string& b) {
  bool an = AllDigits(a), bn = AllDigits(b);
  // Example: "9" against "10" gives -1 by length alone; ParseSemver rejects the leading zeros that
  // would break this.
  if (an && bn) {
    // Without leading zeros the longer number is the larger one, so the
    // comparison holds for numbers of any length.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  if (an) return -1;  // numeric identifiers rank below alphanumeric ones
  if (bn) return 1;
  // Other identifiers compare byte by byte, so "RC" ranks below "alpha".
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

Result<Semver> ParseSemver(std::string_view text) {
  Semver v;
  v.original = std::string(text);
  std::string_view s = text;
  if (s.empty()) return Invalid(text, "empty");
  size_t pos = 0;
  if (s[0] == 'v') pos = 1;

  uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      // A missing '.' ends the numbers early and leaves the rest at zero: "v1.2" gives 1.2.0.
      if (pos >= s.size() || s[pos] != '.') break;
      ++pos;
    }
    bool overflow = false;
    if (!ReadNumber(s, pos, *parts[i], overflow)) return Invalid(text, "expected a number");
    if (overflow) return Invalid(text, "number too large");
  }

  if (pos < s.size() && s[pos] == '-') {
    // The pre-release runs to the first '+', so hyphens inside it stay part of an identifier.
    size_t end = s.find('+', pos + 1);
    std::string_view pre = s.substr(pos + 1, end == std::string_view::npos ? std::string_view::npos : end - pos - 1);
    if (!SplitIdentifiers(pre, v.prerelease)) return Invalid(text, "bad pre-release");
    for (const auto& id : v.prerelease)
      if (AllDigits(id) && id.size() > 1 && id[0] == '0')
        return Invalid(text, "pre-release number with a leading zero");
    pos = end == std::string_view::npos ? s.size() : end;
  }
  if (pos < s.size() && s[pos] == '+') {
    if (!SplitIdentifiers(s.substr(pos + 1), v.build)) return Invalid(text, "bad build metadata");
    pos = s.size();
  }
  if (pos != s.size()) return Invalid(text, "unexpected text after the version");
  return v;
}

int CompareSemver(const Semver& a, const Semver& b) {
  if (int c = CompareNumbers(a.major, b.major)) return c;
  if (int c = CompareNumbers(a.minor, b.minor)) return c;
  if (int c = CompareNumbers(a.patch, b.patch)) return c;
  // A version with a pre-release ranks below the same version without one.
  if (a.prerelease.empty() || b.prerelease.empty()) {
    if (a.prerelease.empty() && b.prerelease.empty()) return 0;
    return a.prerelease.empty() ? 1 : -1;
  }
  size_t n = std::min(a.prerelease.size(), b.prerelease.size());
  for (size_t i = 0; i < n; ++i)
    if (int c = CompareIdentifier(a.prerelease[i], b.prerelease[i])) return c;
  // When all shared identifiers are equal the longer list ranks higher, so "1.0.0-alpha" is below
  // "1.0.0-alpha.1".
  return CompareNumbers(a.prerelease.size(), b.prerelease.size());
}

}  // namespace quorvex::support
