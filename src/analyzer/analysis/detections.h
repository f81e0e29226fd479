// What a build-tool analyzer detected, turned into the analysis record: the
// detected dependencies as report items, and the record's detection steps
// that the Java and C# analyzers share.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "analyzer/analysis/interfaces.h"
#include "analyzer/analysis/logger.h"
#include "analyzer/analysis/records.h"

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

// Fills the build tool's version, the test frameworks (of `frameworksPath`),
// the private registries and the reporters (of `root`) from the analyzer's own
// detections. A failed detection is logged at error level and leaves its
// field as it was ("Unknown" for the version); the analysis goes on.
void FillDetections(LanguageSpecificAnalyzer& analyzer, Logger& logger, const support::Context& ctx,
                    AnalysisResult& record, const std::string& frameworksPath, const std::string& root);

}  // namespace quorvex::analysis
