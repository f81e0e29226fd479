/*
 * Tests the source walk that finds a project's primary language, gathers URLs and test files, and
 * ranks languages by file count. Each test writes a temporary project tree and walks it with a
 * languageAnalyzer built from a logger and a testFilePatternMatcher. WalkDir is also driven
 * directly with three callbacks: one decides whether to visit an entry, one turns a file into a
 * result, and one consumes each result. An error from the file callback, or a context that ends,
 * stops that walk.
 */
#include <gtest/gtest.h>

#include <re2/re2.h>

#include <atomic>
#include <filesystem>

#include "analyzer/analysis/errors.h"
#include "analyzer/linguist/data.h"
#include "analyzer/walk/language_analyzer.h"
#include "analyzer/walk/test_matcher.h"
#include "analyzer/walk/walk_dir.h"
#include "analyzer_test_support.h"
#include "platform/temp_folder.h"

namespace quorvex::walk {
namespace {

namespace fs = std::filesystem;

// folder is declared before root so the folder exists when root copies its path, because members
// are initialised in declaration order.
struct Project {
  platform::TempFolder folder = *platform::TempFolder::Make("qvx-walk-");
  std::string root = folder.path();
};

// Builds 300 TypeScript files in 7 folders whose URLs cycle through five hosts (i % 5), and 40
// .test.js files with no URL. It adds vendored, documentation, config and readme files, each
// holding a URL of its own.
std::map<std::string, std::string> ManyFiles() {
  std::map<std::string, std::string> files;
  for (int i = 0; i < 300; ++i) {
    files["src/m" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".ts"] =
        "export const u = \"https://host" + std::to_string(i % 5) + ".example/path\";\n";
  }
  for (int i = 0; i < 40; ++i) files["lib/s" + std::to_string(i) + ".test.js"] = "test('x', () => {});\n";
  for (int i = 0; i < 50; ++i)
    files["node_modules/p" + std::to_string(i) + "/index.js"] = "\"http://vendored.example\"";
  files["vendor/bundle.js"] = "const v = 'http://vendored.example/x';";
  files["extjs/src/ok.js"] = "const e = 'http://extjs.example/x';";
  files["docs/a.js"] = "const d = 'http://doc.example/x';";
  files["config.yaml"] = "url: http://yaml.example/x";
  files["README.md"] = "see http://readme.example";
  return files;
}

TEST(LanguageWalk, CountsLanguagesAndGathersTestFilesAndURLs) {
  Project project;
  testing::WriteTree(project.root, ManyFiles());
  testing::RecordingAnalyzerLogger logger;
  testFilePatternMatcher matcher(logger, {}, {});
  // With and without pruning the outcome must be the same. TypeScript wins on count, and only the
  // five host URLs from src are gathered, so none come from node_modules, vendor, extjs, docs,
  // config.yaml or README.md.
  for (bool prune : {true, false}) {
    languageAnalyzer walk(
        {.logger = logger, .testFileMatcher = matcher, .walk = {.workers = 4}, .pruneCoveredFolders = prune});
    auto language = walk.DetectPrimaryLanguage(support::Context::Background(), project.root);
    ASSERT_TRUE(language.ok()) << language.err().Error();
    EXPECT_EQ(*language, "TypeScript");
    auto urls = walk.GetDetectedURLs();
    std::sort(urls.begin(), urls.end());
    EXPECT_EQ(urls, (std::vector<std::string>{"https://host0.example/path", "https://host1.example/path",
                                              "https://host2.example/path", "https://host3.example/path",
                                              "https://host4.example/path"}))
        << "prune " << prune;
    // All 40 test files come back as paths relative to the root.
    auto tests = walk.GetTestFileList();
    ASSERT_EQ(tests.size(), 40u);
    EXPECT_EQ(tests.front(), "lib/s0.test.js");
    EXPECT_EQ(tests[1], "lib/s1.test.js");
  }
}

TEST(LanguageWalk, NoLanguageAndUnreadableRoot) {
  Project project;
  // An empty script, a readme and a file under .git give no language, so the error is
  // ErrNoLanguage. A root that does not exist is a walk error instead.
  testing::WriteTree(project.root, {{"empty.js", ""}, {"README.md", "x"}, {".git/x.js", "const a = 1;"}});
  testing::RecordingAnalyzerLogger logger;
  testFilePatternMatcher matcher(logger, {}, {});
  languageAnalyzer walk({.logger = logger, .testFileMatcher = matcher});
  auto none = walk.DetectPrimaryLanguage(support::Context::Background(), project.root);
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(support::Is(none.err(), analysis::ErrNoLanguage));
  auto missing = walk.DetectPrimaryLanguage(support::Context::Background(), project.root + "/nothing");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.err().Error().starts_with("walk error: "));
}

// With readCap 1024 the early URL sits in the first kilobyte, while the late one lies past 4096
// filler bytes, so only the early one is found.
TEST(LanguageWalk, ReadsAtMostTheCapOfEachFile) {
  Project project;
  std::string big(4096, 'x');
  testing::WriteTree(project.root, {{"a.js", "const a = 'http://early.example/';\n" + big + " http://late.example/"}});
  testing::RecordingAnalyzerLogger logger;
  testFilePatternMatcher matcher(logger, {}, {});
  languageAnalyzer walk({.logger = logger, .testFileMatcher = matcher, .readCap = 1024});
  ASSERT_TRUE(walk.DetectPrimaryLanguage(support::Context::Background(), project.root).ok());
  EXPECT_EQ(walk.GetDetectedURLs(), std::vector<std::string>{"http://early.example/"});
}

TEST(LanguageWalk, URLPatternTakesAPortOnlyAtTheEnd) {
  // When a port follows the host, the match ends at the port and drops the path. Without a port,
  // the path and query are kept up to the space.
  EXPECT_EQ(FindURLs("a http://h.example:8080/path b"), std::vector<std::string>{"http://h.example:8080"});
  EXPECT_EQ(FindURLs("https://a.b/c?d=e f"), std::vector<std::string>{"https://a.b/c?d=e"});
  EXPECT_TRUE(FindURLs("no links here").empty());
}

// 200 one-byte files spread over 10 folders and walked by 4 workers. The file callback fails on
// the 50th file it sees, and that error is what WalkDir returns.
TEST(WalkDir, ErrorOfAFileEndsTheWalkAndEveryThreadIsJoined) {
  Project project;
  std::map<std::string, std::string> files;
  for (int i = 0; i < 200; ++i) files["d" + std::to_string(i % 10) + "/f" + std::to_string(i)] = "x";
  testing::WriteTree(project.root, files);
  std::atomic<int> seen{0};
  auto err = WalkDir<int>(
      support::Context::Background(), project.root, {.workers = 4}, [](const Entry&) { return Verdict::Visit; },
      [&](const Entry& e, platform::TreeFile&, std::string&) -> support::Result<int> {
        if (++seen == 50) return support::New("broken " + e.path);
        return 1;
      },
      [](int) -> support::error { return nullptr; }, nullptr);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Error().starts_with("broken "));

  // A context that ends stops the walk with its error.
  auto [ctx, cancel] = support::WithCancel(support::Context::Background());
  // The consumer cancels after its tenth result, so the walk returns the context's Canceled error
  // instead of finishing.
  int results = 0;
  auto stopped = WalkDir<int>(
      ctx, project.root, {.workers = 3}, [](const Entry&) { return Verdict::Visit; },
      [](const Entry&, platform::TreeFile&, std::string&) -> support::Result<int> { return 1; },
      [&](int) -> support::error {
        if (++results == 10) cancel();
        return nullptr;
      },
      nullptr);
  EXPECT_TRUE(support::Is(stopped, support::Canceled));
}

TEST(TestFileMatcher, RegularExpressionsAndGlobs) {
  testing::RecordingAnalyzerLogger logger;
  // The patterns are a ** glob, a plain word used as a regular expression, and one that does not
  // compile. The broken pattern matches nothing, not even its own text, and legacy/ is an ignore
  // pattern.
  testFilePatternMatcher matcher(logger, {"**/e2e/*.ts", "checkout", "[bad"}, {"legacy/"});
  EXPECT_TRUE(matcher.Match("a/e2e/x.ts"));
  EXPECT_TRUE(matcher.Match("e2e/x.ts"));
  EXPECT_FALSE(matcher.Match("a/e2e/x.js"));
  EXPECT_TRUE(matcher.Match("src/checkout/flow.js"));
  EXPECT_FALSE(matcher.Match("[bad"));
  EXPECT_TRUE(matcher.Ignore("src/legacy/a.test.js"));

  // An ignored path is no test file even with a .test.js name. A cypress/e2e file counts at the
  // root but not under another folder, and files under __tests__ count.
  languageAnalyzer walk({.logger = logger, .testFileMatcher = matcher});
  EXPECT_FALSE(walk.isTestFile("legacy/a.test.js"));
  EXPECT_TRUE(walk.isTestFile("cypress/e2e/deep/a.cy.tsx"));
  EXPECT_FALSE(walk.isTestFile("x/cypress/e2e/a.cy.js"));
  EXPECT_TRUE(walk.isTestFile("pkg/__tests__/a.jsx"));
}

// File counts rise from 1 for .java to 12 for .swift, 78 in all, plus LICENSE for 79. Only the top
// ten come back; Swift's share is 12 / 79 * 100, about 15.2. The ten sum to 75 / 79, about 94.9,
// which is under 100 because dropped languages and LICENSE still count in the total.
TEST(TopLanguages, ShareOfEveryFileByExtension) {
  Project project;
  std::map<std::string, std::string> files;
  const char* exts[] = {".java", ".js", ".ts", ".py", ".rb", ".go", ".c", ".cs", ".php", ".rs", ".kt", ".swift"};
  for (int e = 0; e < 12; ++e) {
    for (int i = 0; i <= e; ++i) files["d/f" + std::to_string(e) + "_" + std::to_string(i) + exts[e]] = "";
  }
  files["LICENSE"] = "";
  testing::WriteTree(project.root, files);
  testing::RecordingAnalyzerLogger logger;
  testFilePatternMatcher matcher(logger, {}, {});
  languageAnalyzer walk({.logger = logger, .testFileMatcher = matcher});
  auto stats = walk.GetTopLanguages(project.root);
  ASSERT_TRUE(stats.ok());
  ASSERT_EQ(stats->size(), 10u);
  EXPECT_EQ(stats->front().Language, "Swift");
  EXPECT_EQ(stats->front().Count, 12);
  EXPECT_DOUBLE_EQ(stats->front().Percentage, 12.0 / 79 * 100);
  double sum = 0;
  for (const auto& s : *stats) sum += s.Percentage;
  EXPECT_LT(sum, 100);
}

// Every vendor and documentation path rule must compile under RE2.
TEST(PathRules, EveryRuleIsARegularExpression) {
  for (const auto* rules : {&linguist::data::kVendor, &linguist::data::kDocumentation}) {
    for (const auto& rule : *rules) {
      re2::RE2 re(re2::StringPiece(rule.pattern.data(), rule.pattern.size()));
      EXPECT_TRUE(re.ok()) << rule.pattern;
    }
  }
}

}  // namespace
}  // namespace quorvex::walk
