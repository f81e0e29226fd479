/*
 * Tests the dotenv reader at three levels. ParseDotenv turns text into ordered key/value entries
 * or fails on the first bad line. ParseDotenvLines keeps the good entries and collects one message
 * per bad line. ReadDotenvFile opens a path, refuses anything but a regular file within
 * kMaxDotenvFileBytes, and parses it. Pairs flattens entries so a whole result compares in one
 * check.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/dotenv.h"

namespace quorvex::support {
namespace {

// r is dereferenced without checking ok, so callers assert success first.
std::vector<std::pair<std::string, std::string>> Pairs(const Result<std::vector<DotenvEntry>>& r) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : *r) out.emplace_back(e.key, e.value);
  return out;
}

TEST(Dotenv, ParsesTheUsualForms) {
  // Unquoted values are trimmed and cut at a " #" comment, but a '#' that starts the trimmed value
  // or follows without a space is kept. Double quotes take backslash escapes and may span lines,
  // while single quotes keep everything literally. '$' is never expanded, a repeated key yields
  // both entries in order, and keys may hold '-' and '.'.
  const std::pair<const char*, std::vector<std::pair<std::string, std::string>>> cases[] = {
      {"A=1\nB=two words\n", {{"A", "1"}, {"B", "two words"}}},
      {"# comment\n\n  A = spaced  \r\n", {{"A", "spaced"}}},
      {"export QZ_USERNAME=me", {{"QZ_USERNAME", "me"}}},
      {"A=value # trailing comment\nB=a#b", {{"A", "value"}, {"B", "a#b"}}},
      {"A=#starts-with-hash\nB= #also # but not this", {{"A", "#starts-with-hash"}, {"B", "#also"}}},
      {"A=\"x # not a comment\"  # but this is", {{"A", "x # not a comment"}}},
      {"A=\"line1\\nline2\\t\\\"q\\\" \\\\ \\$HOME\"", {{"A", "line1\nline2\t\"q\" \\ $HOME"}}},
      {"A='kept \\n $AS is'", {{"A", "kept \\n $AS is"}}},
      {"A=\"first\nsecond\"\nB=3", {{"A", "first\nsecond"}, {"B", "3"}}},
      {"A=\nB=''\nC=\"\"", {{"A", ""}, {"B", ""}, {"C", ""}}},
      {"A=$OTHER", {{"A", "$OTHER"}}},
      {"A=1\nA=2", {{"A", "1"}, {"A", "2"}}},
      {"target-directory=x\nLogConfig.FileLevel=warn", {{"target-directory", "x"}, {"LogConfig.FileLevel", "warn"}}},
      {"A=a=b", {{"A", "a=b"}}},
      {"", {}},
  };
  for (const auto& [text, want] : cases) {
    auto got = ParseDotenv(text);
    ASSERT_TRUE(got.ok()) << text << ": " << got.err().Error();
    EXPECT_EQ(Pairs(got), want) << text;
  }
}

TEST(Dotenv, MalformedLinesAreErrorsNamingTheLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"A=1\njust words\n", "dotenv line 2: expected KEY=VALUE"},
      {"=value", "dotenv line 1: expected KEY=VALUE"},
      {"A=\"open", "dotenv line 1: missing closing quote"},
      {"A=1\nB='open\nC=2", "dotenv line 2: missing closing quote"},
      {"A=\"x\" y", "dotenv line 1: unexpected text after the closing quote"},
  };
  for (const auto& [text, message] : cases) {
    auto got = ParseDotenv(text);
    ASSERT_FALSE(got.ok()) << text;
    EXPECT_EQ(got.err().Error(), message);
  }
}

TEST(Dotenv, LenientReadingSkipsEachBadLineAndGoesOn) {
  const std::string text = "A=1\njust words\nB='open\nC=2\n=x\nD=\"q\" tail\nE=5";
  auto got = ParseDotenvLines(text);
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& e : got.entries) pairs.emplace_back(e.key, e.value);
  EXPECT_EQ(pairs, (std::vector<std::pair<std::string, std::string>>{{"A", "1"}, {"C", "2"}, {"E", "5"}}));
  EXPECT_EQ(got.problems,
            (std::vector<std::string>{"dotenv line 2: expected KEY=VALUE", "dotenv line 3: missing closing quote",
                                      "dotenv line 5: expected KEY=VALUE",
                                      "dotenv line 6: unexpected text after the closing quote"}));
}

TEST(Dotenv, MissingFileIsAnError) {
  auto got = ReadDotenvFile("/nonexistent/folder/.env");
  ASSERT_FALSE(got.ok());
  // The message puts the system's error text after the path.
  EXPECT_EQ(got.err().Error(), "open /nonexistent/folder/.env: No such file or directory");
}

// A folder would read as an empty file, and a secrets file that is no file
// must not pass for one without secrets.
TEST(Dotenv, OnlyARegularFileOfBoundedSizeIsRead) {
  namespace fs = std::filesystem;
  // A folder of its own under the gtest temporary directory, removed first so files left by an
  // earlier run cannot change the outcome.
  const fs::path dir = fs::path(::testing::TempDir()) / "dotenv-regular-file";
  fs::remove_all(dir);
  fs::create_directories(dir / "folder.env");
  {
    // big.env holds 2 + kMaxDotenvFileBytes + 1 bytes, three over the limit, and fits.env holds 2
    // + (kMaxDotenvFileBytes - 3) + 1, exactly the limit, so a file of the limit's size is
    // accepted. The block closes both streams so the files are complete before they are read.
    std::ofstream big(dir / "big.env", std::ios::binary);
    big << "A=" << std::string(kMaxDotenvFileBytes, 'x') << "\n";
    std::ofstream fits(dir / "fits.env", std::ios::binary);
    fits << "A=" << std::string(kMaxDotenvFileBytes - 3, 'x') << "\n";
  }

  auto folder = ReadDotenvFile((dir / "folder.env").string());
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.err().Error(), "read " + (dir / "folder.env").string() + ": not a regular file");

  auto big = ReadDotenvFile((dir / "big.env").string());
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.err().Error(), "read " + (dir / "big.env").string() + ": larger than 1048576 bytes");

  auto fits = ReadDotenvFile((dir / "fits.env").string());
  ASSERT_TRUE(fits.ok()) << fits.err().Error();
  // The value keeps every byte, and the trailing newline ends the line without joining the value.
  EXPECT_EQ(fits->at(0).value.size(), kMaxDotenvFileBytes - 3);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quorvex::support
