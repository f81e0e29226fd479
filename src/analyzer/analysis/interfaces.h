// The interfaces through which the analyzer's components meet. Only the
// client glue builds the implementations and hands them to the engine.
#pragma once

#include <string>
#include <vector>

#include "analyzer/analysis/records.h"
#include "analyzer/analysis/test_tree.h"
#include "support/context.h"
#include "support/result.h"

namespace quorvex::analysis {

// The project walk: language, test files and URLs of one tree.
class LanguageAnalyzer {
 public:
  virtual ~LanguageAnalyzer() = default;
  // The primary language's name, as the language data spells it.
  virtual support::Result<std::string> DetectPrimaryLanguage(const support::Context& ctx, const std::string& root) = 0;
  // The URLs the last walk found, without repeats, in no fixed order.
  virtual std::vector<std::string> GetDetectedURLs() = 0;
  // The test files the last walk found (relative, "/" separators).
  virtual std::vector<std::string> GetTestFileList() = 0;
  // Up to ten languages by their share of the tree's files.
  virtual support::Result<std::vector<LanguageStat>> GetTopLanguages(const std::string& root) = 0;
};

// The analysis of one language family (Node.js, Java, C#).
class LanguageSpecificAnalyzer {
 public:
  virtual ~LanguageSpecificAnalyzer() = default;
  virtual support::Result<AnalysisResult> Analyze(const support::Context& ctx, const std::string& root,
                                                  const std::string& projectFile) = 0;
  virtual support::Result<std::string> DetectPackageManager(const support::Context& ctx, const std::string& root) = 0;
  virtual support::Result<std::string> DetectPackageManagerVersion(const support::Context& ctx,
                                                                   const std::string& packageManager,
                                                                   const std::string& root) = 0;
  virtual support::Result<std::vector<std::string>> DetectPrivateRegistry(const support::Context& ctx,
                                                                          const std::string& packageManager,
                                                                          const std::string& root) = 0;
  virtual support::Result<std::string> DetectRuntimeVersion(const support::Context& ctx, const std::string& root) = 0;
  virtual support::Result<std::vector<std::string>> DetectTestFramework(const support::Context& ctx,
                                                                        const std::string& packageManager,
                                                                        const std::string& root) = 0;
  virtual support::Result<std::vector<std::string>> DetectTestReporters(const support::Context& ctx,
                                                                        const std::string& packageManager,
                                                                        const std::string& root) = 0;
};

// Prints the report table and the test-file tree.
class Reporter {
 public:
  virtual ~Reporter() = default;
  // `language` in lower case. Empty versions and package manager of the
  // record become "N/A" in the record itself.
  virtual void PrintReport(const std::string& language, AnalysisResult& record) = 0;
  virtual void PrintTestTree(const Tree& tree) = 0;
};

// Checks one URL's host.
class URLAnalyzer {
 public:
  virtual ~URLAnalyzer() = default;
  // Safe for concurrent use.
  virtual support::Result<URLAnalyzeResult> Analyze(const support::Context& ctx, const std::string& url) = 0;
};

// The user's own test-file patterns.
class TestFileMatcher {
 public:
  virtual ~TestFileMatcher() = default;
  virtual bool Ignore(const std::string& path) const = 0;
  virtual bool Match(const std::string& path) const = 0;
};

}  // namespace quorvex::analysis
