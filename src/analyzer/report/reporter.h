// The report printer: the table of the analysis record and the test-file
// tree, written straight to standard output (not through the logger), so that
// they show however quiet the logging is. Their bold title and coloured
// heading follow the console's styling decision, as the rest of the program's
// output does: plain under CI, with NO_COLOR, on a dumb terminal and into a
// pipe or a file, where the values lose the styling they carry as well.
#pragma once

#include <cstdio>

#include "analyzer/analysis/interfaces.h"
#include "analyzer/analysis/logger.h"
#include "foundation/terminal/terminal_helper.h"

namespace quorvex::report {

class reporter final : public analysis::Reporter {
 public:
  struct Deps {
    analysis::Logger& logger;
    bool logResultToFile = false;
    std::FILE* out = stdout;
  };
  explicit reporter(Deps deps) : deps_(deps), styles_(nullptr, {.out = deps.out}) {}

  void PrintReport(const std::string& language, analysis::AnalysisResult& record) override;
  void PrintTestTree(const analysis::Tree& tree) override;

 private:
  Deps deps_;
  terminal::TerminalHelper styles_;
};

// The rows of the table for a lower-cased language: those of a build tool for
// the languages of the Java analyzer (Java, Groovy), those of a package
// manager for Node.js (JavaScript, TypeScript) and C#; none for a language
// that no analyzer handles.
std::vector<std::vector<std::string>> ReportRows(const std::string& language, const analysis::AnalysisResult& record);

}  // namespace quorvex::report
