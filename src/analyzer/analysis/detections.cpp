/*
 * Turns one analyzer's detections into report fields. It splits detected dependencies into
 * framework and reporter lines, cleans tool output and registry URLs, and fills the record field
 * by field.
 */
#include "analyzer/analysis/detections.h"

#include "support/strings.h"

namespace quorvex::analysis {

// The map is walked in key order; a dependency is tested as a framework first, and one that is
// neither kind is dropped.
DetectedItems parseDetectedDeps(const Detected& detected) {
  DetectedItems items;
  for (const auto& [key, dep] : detected) {
    std::string item = key + " -> " + dep.Name;
    if (dep.IsTestFramework()) {
      items.frameworks.push_back(std::move(item));
    } else if (dep.IsTestReport()) {
      items.reporters.push_back(std::move(item));
    }
  }
  return items;
}

std::string ShownToolOutput(std::string_view output) {
  // A tool's bold or colour means nothing in a report that may be read
  // anywhere; every other control is shown for what it is.
  return support::EscapeControlCharacters(support::WithoutStyling(output), support::LineBreaks::kKeep);
}

std::string RecordedRepositoryURL(std::string_view url) {
  // Only an address: a local folder may hold any character.
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, url.find_first_of("?#", scheme + 3)));
}

void FillDetections(LanguageSpecificAnalyzer& analyzer, Logger& logger, const support::Context& ctx,
                    AnalysisResult& record, const std::string& frameworksPath, const std::string& root) {
  const std::string& pm = record.PackageManager;
  // Each detection below runs whether or not the ones before it failed. Only the test frameworks
  // are read from frameworksPath; the version, registries and reporters are read from root.
  if (auto version = analyzer.DetectPackageManagerVersion(ctx, pm, root); version.ok()) {
    record.PackageManagerVersion = ShownToolOutput(*version);
  } else {
    logger.Errorf("error while detecting package manager version %v", version.err());
    record.PackageManagerVersion = "Unknown";
  }
  if (auto frameworks = analyzer.DetectTestFramework(ctx, pm, frameworksPath); frameworks.ok()) {
    for (auto& item : *frameworks) Append(record.TestFrameworks, std::move(item));
  } else {
    logger.Errorf("error while detecting test frameworks %v", frameworks.err());
  }
  if (auto registries = analyzer.DetectPrivateRegistry(ctx, pm, root); registries.ok()) {
    // Registry URLs lose their query and fragment before they reach the record.
    for (const auto& item : *registries) Append(record.PrivateRegistry, RecordedRepositoryURL(item));
  } else {
    logger.Errorf("error while finding private registry %v", registries.err());
  }
  if (auto reporters = analyzer.DetectTestReporters(ctx, pm, root); reporters.ok()) {
    for (auto& item : *reporters) Append(record.ExternalReporters, std::move(item));
  } else {
    logger.Errorf("error while finding external test reporters %v", reporters.err());
  }
}

}  // namespace quorvex::analysis
