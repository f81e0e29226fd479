// The analyzer engine: one analysis of a project from its language to the
// printed report. It borrows every component it calls; the client glue builds
// them for one analysis and drops them afterwards.
#pragma once

#include <string>

#include "analyzer/analysis/interfaces.h"
#include "analyzer/analysis/logger.h"

namespace quorvex::analysis {

class Analyzer {
 public:
  virtual ~Analyzer() = default;
  virtual support::Result<AnalysisResult> Analyze(const support::Context& ctx, const std::string& root,
                                                  const std::string& projectFile) = 0;
  // A record that holds only the language statistics.
  virtual support::Result<AnalysisResult> GetTopLanguages(const std::string& root) = 0;
};

class Engine final : public Analyzer {
 public:
  struct Deps {
    Logger& logger;
    LanguageAnalyzer& languages;
    Reporter& reporter;
    URLAnalyzer& urls;
    LanguageSpecificAnalyzer& nodejs;
    // The Java (and Groovy) and C# analyzers; a project in a language whose
    // analyzer is absent is an unsupported language.
    LanguageSpecificAnalyzer* java = nullptr;
    LanguageSpecificAnalyzer* csharp = nullptr;
    bool hideFileTree = false;
    bool logResultToFile = false;
    size_t urlChecksAtOnce = 10;
  };
  explicit Engine(Deps deps) : deps_(deps) {}

  support::Result<AnalysisResult> Analyze(const support::Context& ctx, const std::string& root,
                                          const std::string& projectFile) override;
  support::Result<AnalysisResult> GetTopLanguages(const std::string& root) override;

  // The host names of the walk's URLs that are private, and those that are
  // unreachable, each host reported once and never a registry's host.
  struct URLLists {
    List privateEndpoints;
    List inaccessible;
  };
  URLLists analyzeURLs(const support::Context& ctx, const std::string& root, const List& registries);

 private:
  Deps deps_;
};

// The URL as log lines show it: without user information, query or fragment.
std::string LoggableURL(const std::string& url);

}  // namespace quorvex::analysis
