/*
 * Tests ParseSemver and CompareSemver: parsing accepts a lowercase leading v and fills a missing
 * minor or patch with 0, and refuses other malformed text with an error quoting the input.
 * Comparison follows semantic version precedence and ignores build metadata. Canonical rebuilds a
 * parsed version as text so the parsed parts can be checked.
 */
#include "support/semver.h"

#include <gtest/gtest.h>

namespace quorvex::support {
namespace {

struct ParseCase {
  const char* text;
  bool ok;
  const char* canonical;  // the parsed parts as "major.minor.patch[-pre][+build]"
};

// Prerelease identifiers follow a '-' and build identifiers a '+', each joined by dots, so major 1
// with prerelease {"rc", "1"} gives "1.0.0-rc.1".
std::string Canonical(const Semver& v) {
  std::string s = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  for (size_t i = 0; i < v.prerelease.size(); ++i) s += (i == 0 ? "-" : ".") + v.prerelease[i];
  for (size_t i = 0; i < v.build.size(); ++i) s += (i == 0 ? "+" : ".") + v.build[i];
  return s;
}

// Leading zeros pass in the main parts, "01.2.3" giving 1.2.3, but not in a numeric prerelease
// like "1.2.3-01"; uppercase V, spaces, empty identifiers, underscores, four parts and an
// oversized major fail.
TEST(SemverParse, AcceptsTheLenientFormsAndRefusesTheRest) {
  const ParseCase cases[] = {
      {"1.4.2", true, "1.4.2"},
      {"v1.4.2", true, "1.4.2"},
      {"1", true, "1.0.0"},
      {"v1.3", true, "1.3.0"},
      {"0.2.260", true, "0.2.260"},
      {"1.0.0-beta", true, "1.0.0-beta"},
      {"1.0-rc.1", true, "1.0.0-rc.1"},
      {"1.0.0+build7", true, "1.0.0+build7"},
      {"1.0.0-alpha-1.x+sha.5114f85", true, "1.0.0-alpha-1.x+sha.5114f85"},
      {"01.2.3", true, "1.2.3"},
      {"", false, ""},
      {"v", false, ""},
      {"latest", false, ""},
      {"1.2.3.4", false, ""},
      {" 1.2.3", false, ""},
      {"1.2.3 ", false, ""},
      {"1 .2", false, ""},
      {"1.", false, ""},
      {"1.2.", false, ""},
      {"V1.2.3", false, ""},
      {"1.2.3-", false, ""},
      {"1.2.3-a..b", false, ""},
      {"1.2.3-01", false, ""},
      {"1.2.3+", false, ""},
      {"1.2.3-be_ta", false, ""},
      {"99999999999999999999.0.0", false, ""},
  };
  for (const auto& c : cases) {
    auto v = ParseSemver(c.text);
    EXPECT_EQ(v.ok(), c.ok) << '"' << c.text << '"';
    if (v.ok() && c.ok) {
      EXPECT_EQ(Canonical(*v), c.canonical) << c.text;
      EXPECT_EQ(v->original, c.text);
    }
    // Every parse error must quote the text it refused.
    if (!v.ok()) {
      EXPECT_NE(v.err().Error().find(c.text), std::string::npos) << v.err().Error();
    }
  }
}

// Compares every pair; the order shows numeric prerelease identifiers ranked by value (2 before
// 10) and before alphanumeric ones, a longer list after its own prefix, and a prerelease before
// its release.
TEST(SemverCompare, FollowsPrecedenceRules) {
  // Each version ranks strictly below the next one.
  const char* ordered[] = {
      "0.2.259",       "0.2.260",          "0.3.0",      "1.0.0-0",      "1.0.0-2",       "1.0.0-10",   "1.0.0-alpha",
      "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0",
      "1.0.1",         "1.10.0",           "2.0.0",      "10.0.0"};
  const size_t n = sizeof(ordered) / sizeof(ordered[0]);
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = 0; j < n; ++j) {
      auto a = ParseSemver(ordered[i]);
      auto b = ParseSemver(ordered[j]);
      ASSERT_TRUE(a.ok() && b.ok());
      int want = i < j ? -1 : (i > j ? 1 : 0);
      int got = CompareSemver(*a, *b);
      // Only the sign of CompareSemver is checked.
      EXPECT_EQ((got > 0) - (got < 0), want) << ordered[i] << " vs " << ordered[j];
    }
  }
}

TEST(SemverCompare, MissingPartsLeadingVAndBuildMetadataDoNotMatter) {
  const std::pair<const char*, const char*> equal[] = {
      {"1", "1.0.0"}, {"v1.3", "1.3.0"}, {"1.0.0+build7", "1.0.0"}, {"1.0.0+a", "1.0.0+b"}};
  for (const auto& [a, b] : equal) {
    EXPECT_EQ(CompareSemver(*ParseSemver(a), *ParseSemver(b)), 0) << a << " vs " << b;
  }
  // The relational operators on Semver must agree with CompareSemver.
  EXPECT_LT(*ParseSemver("1.0.0-beta"), *ParseSemver("1.0.0"));
  EXPECT_GT(*ParseSemver("1.4.1"), *ParseSemver("1.4"));
}

}  // namespace
}  // namespace quorvex::support
