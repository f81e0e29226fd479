// The language walk: one parallel walk over the project that counts the
// files of each programming language, and gathers the test files and the URLs
// the files mention. Both lists are complete when DetectPrimaryLanguage
// returns.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "analyzer/analysis/interfaces.h"
#include "analyzer/analysis/logger.h"
#include "analyzer/walk/walk_dir.h"

namespace quorvex::walk {

// At most this much of each file is read.
inline constexpr size_t kReadCap = 16u << 20;

class languageAnalyzer final : public analysis::LanguageAnalyzer {
 public:
  struct Deps {
    analysis::Logger& logger;
    const analysis::TestFileMatcher& testFileMatcher;
    WalkOptions walk = {};
    size_t readCap = kReadCap;
    // Folders that the vendor or documentation rules cover whole are not
    // descended: nothing in them would be read. Off, they are listed and
    // every entry is passed over one by one, with the same results.
    bool pruneCoveredFolders = true;
  };
  explicit languageAnalyzer(Deps deps) : deps_(deps) {}

  support::Result<std::string> DetectPrimaryLanguage(const support::Context& ctx, const std::string& root) override;
  std::vector<std::string> GetDetectedURLs() override;
  std::vector<std::string> GetTestFileList() override;
  support::Result<std::vector<analysis::LanguageStat>> GetTopLanguages(const std::string& root) override;

  // The test-file decision for a relative path: the ignore patterns, then the
  // match patterns, then the built-in test-path rules.
  bool isTestFile(const std::string& path) const;

 private:
  // A file's language and, when it has one, the text read for it (in the
  // worker's buffer).
  struct FileText {
    std::string language;
    std::string_view content;
  };
  support::Result<FileText> readForLanguage(const Entry& e, platform::TreeFile& file, std::string& buffer) const;
  // The URLs the file mentions and whether it is a test file.
  void noteFindings(const std::string& path, std::string_view content);

  Deps deps_;
  std::mutex mu_;
  std::set<std::string> urls_;
  std::vector<std::string> testFiles_;
};

// Every match of the URL pattern in `content`.
std::vector<std::string> FindURLs(std::string_view content);

// The test-path rules of the analyzer itself, besides those of the language
// data: files below a __tests__ folder, and Cypress specs under the root's
// cypress/e2e folder.
bool IsOwnTestPath(std::string_view path);

}  // namespace quorvex::walk
