// Semantic versions, read leniently: an optional leading "v", a major number,
// optional ".minor" and ".patch" (missing parts count as 0), an optional
// pre-release after "-" and optional build metadata after "+" (each a
// dot-separated list of letters, digits and hyphens), and nothing else.
// Versions compare by Semantic Versioning 2.0.0 precedence; build metadata
// takes no part in it.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace quorvex::support {

struct Semver {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::vector<std::string> prerelease;  // identifiers, in order
  std::vector<std::string> build;       // identifiers, in order
  std::string original;                 // the text it was read from
};

// Reads a version. Blanks anywhere, a fourth number, empty identifiers,
// characters outside the identifier alphabet, numbers too large for 64 bits
// and numeric pre-release identifiers with leading zeros are errors whose text
// names the input.
Result<Semver> ParseSemver(std::string_view text);

// Precedence: negative, zero or positive as a ranks below, equal to or above b.
int CompareSemver(const Semver& a, const Semver& b);

inline std::strong_ordering operator<=>(const Semver& a, const Semver& b) {
  return CompareSemver(a, b) <=> 0;
}

}  // namespace quorvex::support
