// The report printer: the table of the analysis record and the test-file
// tree, written straight to standard output (not through the logger), so that
// they show however quiet the logging is.
#pragma once

#include <cstdio>

#include "analyzer/analysis/interfaces.h"
#include "analyzer/analysis/logger.h"

namespace quorvex::report {

class reporter final : public analysis::Reporter {
 public:
  struct Deps {
    analysis::Logger& logger;
    bool logResultToFile = false;
    std::FILE* out = stdout;
    // The table's title in bold (the tree's heading always carries its
    // colours).
    bool boldTitle = false;
  };
  explicit reporter(Deps deps) : deps_(deps) {}

  void PrintReport(const std::string& language, analysis::AnalysisResult& record) override;
  void PrintTestTree(const analysis::Tree& tree) override;

 private:
  Deps deps_;
};

// The rows of the table for a lower-cased language: none for a language
// without rows of its own.
std::vector<std::vector<std::string>> ReportRows(const std::string& language, const analysis::AnalysisResult& record);

}  // namespace quorvex::report
