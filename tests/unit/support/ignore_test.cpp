#include "support/ignore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "platform/process.h"
#include "platform/temp_folder.h"

namespace quorvex::support {
namespace {

namespace fs = std::filesystem;

// Asks git which of the paths its own ignore rules ignore: a fresh
// repository holding the tree and the ignore file, queried without an index.
// Paths go both ways NUL-separated, so git quotes none of them.
std::set<std::string> GitIgnored(const std::string& repo, const std::vector<std::string>& paths) {
  std::string input;
  // Every path, the last included, ends in a NUL, as the -z --stdin input form expects.
  for (const auto& p : paths) input += p + '\0';
  // --no-index keeps git from consulting the index, so the answer comes from the patterns alone.
  platform::ProcessSpec spec{.argv = {"git", "-C", repo, "check-ignore", "--no-index", "-z", "--stdin"},
                             .stdinData = input};
  auto run = platform::RunProcess(spec, Context::Background());
  EXPECT_TRUE(run.ok()) << run.err().Error();
  std::set<std::string> out;
  if (!run.ok()) return out;
  // check-ignore exits 0 when some path is ignored and 1 when none is; any other code fails the
  // test and prints git's stderr.
  EXPECT_TRUE(run->exitCode == 0 || run->exitCode == 1) << run->err;
  size_t start = 0;
  // Splits the NUL-terminated output; the final NUL moves start past the end, so no empty name is
  // added, and output lacking a final NUL still yields its last name.
  while (start < run->out.size()) {
    size_t end = run->out.find('\0', start);
    if (end == std::string::npos) end = run->out.size();
    out.insert(run->out.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// name labels the test instance; dirs are created as folders, and files are created holding one
// byte, inside parent folders made on demand.
struct IgnoreRuleCase {
  const char* name;
  std::string ignoreFile;
  std::vector<std::string> dirs;
  std::vector<std::string> files;
};

// Lets gtest print a failing case by its name rather than as raw bytes.
void PrintTo(const IgnoreRuleCase& c, std::ostream* os) {
  *os << c.name;
}

class IgnoreAgainstGit : public ::testing::TestWithParam<IgnoreRuleCase> {};

TEST_P(IgnoreAgainstGit, DecidesAsGitDoes) {
  const IgnoreRuleCase& c = GetParam();
  // Each case gets its own temporary folder as repository, so no case sees another's files.
  auto dir = platform::TempFolder::Make("qvx-ignore-");
  ASSERT_TRUE(dir.ok());
  const fs::path repo = dir->path();
  auto init = platform::RunProcess({.argv = {"git", "init", "-q", repo.string()}}, Context::Background());
  ASSERT_TRUE(init.ok() && init->exitCode == 0);
  // Binary mode writes \r\n exactly as given, which the CarriageReturns case relies on.
  std::ofstream(repo / ".gitignore", std::ios::binary) << c.ignoreFile;
  // Folders are created even when nothing goes into them, so the folder checks have real folders
  // behind them.
  for (const auto& d : c.dirs) fs::create_directories(repo / d);
  for (const auto& f : c.files) {
    fs::create_directories((repo / f).parent_path());
    std::ofstream(repo / f) << "x";
  }

  // Folders and files go to git in one call.
  std::vector<std::string> paths = c.dirs;
  paths.insert(paths.end(), c.files.begin(), c.files.end());
  const std::set<std::string> expected = GitIgnored(repo.string(), paths);

  const IgnoreRules rules = IgnoreRules::Parse(c.ignoreFile);
  // A path counts as ignored by git when it came back in git's output set.
  for (const auto& d : c.dirs) EXPECT_EQ(rules.Ignored(d, true), expected.count(d) == 1) << "folder " << d;
  for (const auto& f : c.files) EXPECT_EQ(rules.Ignored(f, false), expected.count(f) == 1) << "file " << f;
}

// The lambda turns each case's name into the test name, so names must be unique and valid as
// identifiers. Cases such as IgnoredFolderHidesNegatedChild pin down git's rule that a file inside
// an excluded folder cannot be re-included.
INSTANTIATE_TEST_SUITE_P(
    Cases, IgnoreAgainstGit,
    ::testing::Values(
        IgnoreRuleCase{"Negation",
                       "*.log\n!important.log\n",
                       {"sub"},
                       {"a.log", "important.log", "sub/important.log", "sub/b.log", "c.txt"}},
        IgnoreRuleCase{"LaterLineWins", "!keep.txt\n*.txt\n", {}, {"keep.txt", "other.txt"}},
        IgnoreRuleCase{"DirectoryOnly",
                       "build/\n",
                       {"build", "sub", "sub/build", "other"},
                       {"build/x.txt", "sub/build/y.txt", "other/build", "other/buildx"}},
        IgnoreRuleCase{
            "IgnoredFolderHidesNegatedChild", "build/\n!build/keep.txt\n", {"build"}, {"build/keep.txt", "build/x"}},
        IgnoreRuleCase{"Anchored",
                       "/anch\nmid/dle\n",
                       {"anch", "sub", "sub/anch", "mid", "sub/mid"},
                       {"anch/f", "sub/anch/f", "mid/dle", "sub/mid/dle", "top.txt"}},
        IgnoreRuleCase{"DoubleStar",
                       "**/deep\nfoo/**\na/**/b\n",
                       {"foo", "foo/bar", "x", "x/y", "x/y/deep", "deep", "a", "a/x", "a/x/y"},
                       {"foo/a", "foo/bar/b", "x/y/deep/z", "deep/z", "a/b", "a/x/b", "a/x/y/b", "a/c", "food"}},
        IgnoreRuleCase{"Wildcards",
                       "*.txt\n?.c\n[ab].md\n[!x]y.go\nz[0-9]\n",
                       {"d"},
                       {"a.txt", "d/b.txt", "a.c", "ab.c", "a.md", "c.md", "ay.go", "xy.go", "z5", "za", "txt"}},
        IgnoreRuleCase{"EscapesAndBlanks",
                       "\\#hash\n\\!bang\ntrail   \nsp\\ \n# a comment\n\n",
                       {},
                       {"#hash", "!bang", "trail", "trail   ", "sp ", "sp", "a comment"}},
        IgnoreRuleCase{"CarriageReturns", "one.txt\r\ntwo/\r\n", {"two"}, {"one.txt", "two/x"}},
        IgnoreRuleCase{"MalformedLinesMatchNothing", "[\nabc[\n*.tmp\n", {}, {"[", "abc[", "x.tmp", "abc"}},
        IgnoreRuleCase{"SlashOnlyOnBothEnds", "/docs/\n", {"docs", "sub", "sub/docs"}, {"docs/a", "sub/docs/b"}},
        IgnoreRuleCase{
            "ClassesAsGitReadsThem",
            "[]x]1\n[a-]2\n[-b]3\n[!]]4\n[[:digit:]][[:upper:]]\n[[:punct:]]p\n[[:space:][:alpha:]]s\n[a-c-e]6\n",
            {},
            {"]1", "x1", "a2", "-2", "b2", "-3", "b3", "a3", "]4", "a4", "5A",
             "5a", "AA", "#p", "ap", " s", "ks", "4s", "a6", "d6", "-6", "e6"}},
        IgnoreRuleCase{
            "MalformedClassesMatchNothing", "[[:nope:]]a\n[[:alpha:]b\n[z\n", {}, {"xa", "a", "ab", "zb", "[z"}},
        IgnoreRuleCase{
            "QuestionMarkTakesOneByte",
            "caf?.txt\n?.bin\n[!a-z]*.md\n",
            {},
            {"caf\xc3\xa9.txt", "cafe.txt", "\xc3\xa9.bin", "x.bin", "\xc3\xa9t\xc3\xa9.md", "Ab.md", "ab.md"}},
        IgnoreRuleCase{"EscapesInsidePatterns",
                       "\\[x\\]\nq\\?\nst\\*r\n\\\\back\n",
                       {},
                       {"[x]", "x", "q?", "qa", "st*r", "stxr", "\\back"}},
        IgnoreRuleCase{"DoubleStarQuirks",
                       "a**/b\n**c\nx/**y\n**/m/**\n",
                       {"a", "ax", "ax/y", "x", "q", "q/m", "m"},
                       {"a/b", "ax/y/b", "ax/b", "zc", "d/zc", "x/y", "x/zy", "x/k/y", "q/m/f", "m/f", "m"}},
        IgnoreRuleCase{"NegatingInsideAnUnignoredFolder",
                       "logs/**\n!logs/keep/\n!logs/keep/**\n",
                       {"logs", "logs/keep", "logs/drop"},
                       {"logs/a", "logs/keep/b", "logs/drop/c"}}),
    [](const ::testing::TestParamInfo<IgnoreRuleCase>& paramInfo) { return std::string(paramInfo.param.name); });

TEST(IgnoreRules, EmptyFileIgnoresNothing) {
  // Comment and blank lines give no rules, so even a path spelled like the comment is not matched.
  IgnoreRules rules = IgnoreRules::Parse("# only a comment\n\n");
  EXPECT_FALSE(rules.Ignored("anything", false));
  EXPECT_FALSE(rules.Ignored("# only a comment", false));
  EXPECT_FALSE(rules.Ignored("folder", true));
}

TEST(IgnoreRules, DecideTellsReincludedFromUnmatched) {
  // Decide gives true for ignored and false for a path re-included by a negation. It gives nullopt
  // when no line matched. Ignored gives false for both of the last two.
  IgnoreRules rules = IgnoreRules::Parse("*.log\n!keep.log\n");
  EXPECT_EQ(rules.Decide("a.log", false), std::optional<bool>(true));
  EXPECT_EQ(rules.Decide("keep.log", false), std::optional<bool>(false));
  EXPECT_EQ(rules.Decide("a.txt", false), std::nullopt);
}

// Every "**/" may take any number of folders: tried naively, the splits of
// a deep path among many of them never end.
TEST(IgnoreRules, ManyDoubleStarsOverADeepPathEndAtOnce) {
  std::string pattern;
  std::string folders;
  for (int i = 0; i < 25; ++i) pattern += "**/";
  for (int i = 0; i < 40; ++i) folders += "a/";
  // Only a final element of exactly "x" matches: "b" and "xy" after the same forty folders do not.
  IgnoreRules rules = IgnoreRules::Parse(pattern + "x\n");
  EXPECT_TRUE(rules.Ignored(folders + "x", false));
  EXPECT_FALSE(rules.Ignored(folders + "b", false));
  EXPECT_FALSE(rules.Ignored(folders + "xy", false));
}

}  // namespace
}  // namespace quorvex::support
