/*
 * Defines the five fixed analyzer errors. Each is a single object, so callers must compare against
 * these objects, not their messages.
 */
#include "analyzer/analysis/errors.h"

namespace quorvex::analysis {

const support::error ErrNoLanguage = AnalyzerError{"No language detected"};
const support::error ErrNoPackageManager = AnalyzerError{"No package manager or build tool detected"};
const support::error ErrUnknownDependency = AnalyzerError{"Unknown Dependency"};
const support::error ErrUnsupportedLanguage = AnalyzerError{"Unsupported Language"};
const support::error ErrUnsupportedFeature = AnalyzerError{"Unsupported Feature"};

}  // namespace quorvex::analysis
