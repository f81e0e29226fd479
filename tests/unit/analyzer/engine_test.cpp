// The analyzer engine when the context ends part way: it stops between its
// steps, starts no further URL check and prints no report of the unfinished
// analysis.
#include "analyzer/analysis/engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "analyzer/analyzer_test_support.h"

namespace quorvex::analysis {
namespace {

// A fixed language view: Java as the primary language, four URLs to check, one test file and no
// language stats.
class OneLanguage final : public LanguageAnalyzer {
 public:
  support::Result<std::string> DetectPrimaryLanguage(const support::Context&, const std::string&) override {
    return std::string("Java");
  }
  std::vector<std::string> GetDetectedURLs() override {
    return {"http://a.example/", "http://b.example/", "http://c.example/", "http://d.example/"};
  }
  std::vector<std::string> GetTestFileList() override { return {"src/test/CartTest.java"}; }
  support::Result<std::vector<LanguageStat>> GetTopLanguages(const std::string&) override {
    return std::vector<LanguageStat>{};
  }
};

// The language analysis; `during` runs in the middle of it.
class Family final : public LanguageSpecificAnalyzer {
 public:
  // A no-op by default, so only the case that sets it ends the context inside the language
  // analysis.
  std::function<void()> during = [] {};
  // Returns an empty record after `during`, so a cancel here happens after the step has started
  // but before the engine goes on.
  support::Result<AnalysisResult> Analyze(const support::Context&, const std::string&, const std::string&) override {
    during();
    return AnalysisResult{};
  }
  support::Result<std::string> DetectPackageManager(const support::Context&, const std::string&) override {
    return std::string();
  }
  support::Result<std::string> DetectPackageManagerVersion(const support::Context&, const std::string&,
                                                           const std::string&) override {
    return std::string();
  }
  support::Result<std::vector<std::string>> DetectPrivateRegistry(const support::Context&, const std::string&,
                                                                  const std::string&) override {
    return std::vector<std::string>{};
  }
  support::Result<std::string> DetectRuntimeVersion(const support::Context&, const std::string&) override {
    return std::string();
  }
  support::Result<std::vector<std::string>> DetectTestFramework(const support::Context&, const std::string&,
                                                                const std::string&) override {
    return std::vector<std::string>{};
  }
  support::Result<std::vector<std::string>> DetectTestReporters(const support::Context&, const std::string&,
                                                                const std::string&) override {
    return std::vector<std::string>{};
  }
};

// Counts reports and test trees alike, so a finished run is expected to print 2 and an ended one
// 0.
class CountingReporter final : public Reporter {
 public:
  void PrintReport(const std::string&, AnalysisResult&) override { ++printed; }
  void PrintTestTree(const Tree&) override { ++printed; }
  int printed = 0;
};

// Each check counts itself and runs `during`.
class Checks final : public URLAnalyzer {
 public:
  std::function<void()> during = [] {};
  // Atomic, so the count stays exact whichever thread the engine runs a check on.
  std::atomic<int> calls{0};
  support::Result<URLAnalyzeResult> Analyze(const support::Context&, const std::string&) override {
    ++calls;
    during();
    URLAnalyzeResult result;
    result.HostName = "host";
    result.IsPrivate = true;
    return result;
  }
};

// Runs once with no cancel, once cancelling inside the language analysis and once inside the first
// URL check.
TEST(EngineInterrupt, AnEndedContextStopsTheAnalysisBeforeTheReport) {
  enum class When { None, LanguageAnalysis, URLChecks };
  for (When when : {When::None, When::LanguageAnalysis, When::URLChecks}) {
    SCOPED_TRACE(static_cast<int>(when));
    testing::RecordingAnalyzerLogger logger;
    OneLanguage languages;
    Family java;
    CountingReporter reporter;
    Checks checks;
    // The cancel function is taken by pointer into the lambdas below, so calling it from inside a
    // step ends ctx for the rest of the run.
    auto [ctx, interrupt] = support::WithCancel(support::Context::Background());
    if (when == When::LanguageAnalysis) java.during = [&, cancel = &interrupt] { (*cancel)(); };
    if (when == When::URLChecks) checks.during = [&, cancel = &interrupt] { (*cancel)(); };
    // The same Family serves as both the nodejs and the java analyzer. A shown file tree makes the
    // second print, and one check at a time makes the check count exact.
    Engine engine({.logger = logger,
                   .languages = languages,
                   .reporter = reporter,
                   .urls = checks,
                   .nodejs = java,
                   .java = &java,
                   .hideFileTree = false,
                   .urlChecksAtOnce = 1});

    auto record = engine.Analyze(ctx, "/project", "");

    // Uninterrupted, all four URLs are checked and both the report and the tree are printed.
    if (when == When::None) {
      ASSERT_TRUE(record.ok()) << record.err().Error();
      EXPECT_EQ(checks.calls, 4);
      EXPECT_EQ(reporter.printed, 2);
      continue;
    }
    // Either interruption gives a Canceled error, and the record is never handed to the reporter.
    ASSERT_FALSE(record.ok());
    EXPECT_TRUE(support::Is(record.err(), support::Canceled)) << record.err().Error();
    EXPECT_EQ(reporter.printed, 0) << "no report of an unfinished analysis";
    // One check at a time: the one under way when the context ended is the
    // last one started.
    EXPECT_EQ(checks.calls, when == When::URLChecks ? 1 : 0);
  }
}

}  // namespace
}  // namespace quorvex::analysis
