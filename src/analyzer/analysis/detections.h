// What a build-tool analyzer detected, turned into the analysis record: the
// detected dependencies as report items, and the record's detection steps
// that the Java and C# analyzers share.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "analyzer/analysis/interfaces.h"
#include "analyzer/analysis/logger.h"
#include "analyzer/analysis/records.h"
#include "support/strings.h"

namespace quorvex::analysis {

// The detected dependencies by report key ("junit5", "nunit"), each key once.
using Detected = std::map<std::string, Dependency>;

struct DetectedItems {
  std::vector<std::string> frameworks;  // "<key> -> <name>"
  std::vector<std::string> reporters;
};

// Each entry as "<key> -> <name>", frameworks and reporters apart, in key
// order.
DetectedItems parseDetectedDeps(const Detected& detected);

// A private repository's or registry's URL as the record keeps it: without
// its query and fragment, which may carry an access token as its user
// information may (that is removed where the URL is read).
std::string RecordedRepositoryURL(std::string_view url);

// A local program's output as the report shows it: its styling (bold,
// colours) removed, its lines kept, every other control character escaped.
std::string ShownToolOutput(std::string_view output);

// Fills the build tool's version, the test frameworks (of `frameworksPath`),
// the private registries and the reporters (of `root`) from the analyzer's own
// detections. A failed detection is logged at error level and leaves its
// field as it was ("Unknown" for the version); the analysis goes on.
void FillDetections(LanguageSpecificAnalyzer& analyzer, Logger& logger, const support::Context& ctx,
                    AnalysisResult& record, const std::string& frameworksPath, const std::string& root);

}  // namespace quorvex::analysis
