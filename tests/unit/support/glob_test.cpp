/*
 * Tests GlobMatch and ValidGlob. A table pairs patterns and paths with the expected match.
 * Malformed patterns must fail with ErrBadPattern for any path. Further cases cover the
 * backslash-separator mode and patterns that a backtracking matcher could take very long on.
 * GlobMatch returns a result, so each check asserts ok() before reading the bool.
 */
#include "support/glob.h"

#include "support/format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvex::support {
namespace {

// One row: whether pattern matches path, with '/' as separator.
struct GlobCase {
  std::string pattern;
  std::string path;
  bool want;
};

TEST(GlobMatch, Table) {
  const std::vector<GlobCase> cases = {
      // one element
      {"*.js", "a.js", true},
      {"*.js", "dir/a.js", false},
      {"a?c", "abc", true},
      {"a?c", "a/c", false},
      {"a?c", "ac", false},
      {"?", "é", true},  // one character, two bytes
      {"*", "", true},
      {"", "", true},
      {"", "a", false},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      // "**" across folders
      {"**/*.js", "a.js", true},
      {"**/*.js", "src/a/b/c.js", true},
      {"src/**/test.js", "src/test.js", true},
      {"src/**/test.js", "src/a/b/test.js", true},
      {"src/**/test.js", "lib/a/test.js", false},
      {"src/**", "src", true},
      {"src/**", "src/a/b", true},
      {"**", "any/depth/at/all", true},
      {"a/**/b/**/c", "a/x/b/y/z/c", true},
      {"a/**/b/**/c", "a/x/c", false},
      {"a**b", "aXb", true},  // not a whole element: one element's star
      {"a**b", "a/b", false},
      // character classes
      {"[abc].txt", "b.txt", true},
      {"[abc].txt", "d.txt", false},
      {"file[0-9]", "file7", true},
      {"file[0-9]", "filex", false},
      {"file[!0-9]", "filex", true},
      {"file[^0-9]", "file7", false},
      {"[a-cx-z]", "y", true},
      {"[\\]]", "]", true},
      {"[é]", "é", true},
      // escapes
      {"\\*", "*", true},
      {"\\*", "a", false},
      {"a\\?", "a?", true},
  };
  for (const auto& c : cases) {
    auto got = GlobMatch(c.pattern, c.path);
    // ASSERT ends the test at the first pattern that unexpectedly errors, printing the pattern and
    // the error.
    ASSERT_TRUE(got.ok()) << c.pattern << ": " << got.err().Error();
    EXPECT_EQ(*got, c.want) << "pattern " << c.pattern << " path " << c.path;
  }
}

TEST(GlobMatch, BadPatternsAreErrorsWhateverThePath) {
  // Each pattern is broken: an unclosed class, a trailing backslash, an empty class, a reversed or
  // open-ended range, or a class holding '/'. The error is expected even for the empty path, so
  // the pattern is checked in full, not only as far as matching reaches.
  for (const std::string pattern : {"[abc", "a/[", "x\\", "[]", "[z-a]", "[a-]", "ok/**/[!]", "[/]"}) {
    EXPECT_FALSE(ValidGlob(pattern)) << pattern;
    for (const std::string path : {"", "a", "zzz/abc"}) {
      auto got = GlobMatch(pattern, path);
      ASSERT_FALSE(got.ok()) << pattern;
      EXPECT_TRUE(Is(got.err(), ErrBadPattern));
      // The error text must contain the pattern in the form Quote gives it.
      EXPECT_NE(got.err().Error().find(Quote(pattern)), std::string::npos) << got.err().Error();
    }
  }
}

TEST(GlobMatch, BackslashSeparatorHasNoEscapes) {
  // With '\\' as separator, backslash splits elements and escapes nothing, so "\\**\\" works as
  // the folder-crossing star.
  auto got = GlobMatch("src\\**\\*.cs", "src\\a\\b.cs", '\\');
  ASSERT_TRUE(got.ok());
  EXPECT_TRUE(*got);
  got = GlobMatch("src/*.cs", "src/a.cs", '\\');  // "/" is an ordinary character then
  ASSERT_TRUE(got.ok());
  EXPECT_TRUE(*got);
  // A trailing backslash, an error with the default separator, is valid here.
  EXPECT_TRUE(ValidGlob("a\\", '\\'));
}

// Both patterns must fail to match. The test has no timeout of its own, so a matcher that tries
// every split shows up as a run that does not finish.
TEST(GlobMatch, ManyDoubleStarsStayFast) {
  std::string pattern;
  std::string path;
  for (int i = 0; i < 20; ++i) pattern += "**/";
  pattern += "z";
  for (int i = 0; i < 40; ++i) path += "d/";
  path += "y";
  auto got = GlobMatch(pattern, path);
  ASSERT_TRUE(got.ok());
  EXPECT_FALSE(*got);
  got = GlobMatch("*a*a*a*a*a*a*a*a*b", std::string(60, 'a'));
  ASSERT_TRUE(got.ok());
  EXPECT_FALSE(*got);
}

}  // namespace
}  // namespace quorvex::support
