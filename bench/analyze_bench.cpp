// The project walk and language detection of `analyze` over one tree, with no
// URL checked or resolved: prints the primary language, the number of test
// files and URLs found, and the seconds the walk took.
#include <chrono>
#include <cstdio>
#include <string>

#include "analyzer/walk/language_analyzer.h"
#include "analyzer/walk/test_matcher.h"
#include "quiet_logger.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s TREE\n", argv[0]);
    return 2;
  }
  quorvex::bench::QuietLogger logger;
  quorvex::walk::testFilePatternMatcher matcher(logger, {}, {});
  quorvex::walk::languageAnalyzer walk({.logger = logger, .testFileMatcher = matcher});
  const auto start = std::chrono::steady_clock::now();
  auto language = walk.DetectPrimaryLanguage(quorvex::support::Context::Background(), argv[1]);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!language.ok()) {
    std::fprintf(stderr, "walk failed: %s\n", language.err().Error().c_str());
    return 1;
  }
  std::printf("%s %zu %zu %.3f\n", language->c_str(), walk.GetTestFileList().size(), walk.GetDetectedURLs().size(),
              seconds);
  return 0;
}
