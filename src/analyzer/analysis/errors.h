// The analyzer's error value (a message alone) and its five fixed values, compared by identity
// (support::Is).
#pragma once

#include <string>

#include "support/error.h"

namespace quorvex::analysis {

struct AnalyzerError {
  std::string Message;
  std::string Error() const { return Message; }
};

extern const support::error ErrNoLanguage;           // "No language detected"
extern const support::error ErrNoPackageManager;     // "No package manager or build tool detected"
extern const support::error ErrUnknownDependency;    // "Unknown Dependency"
extern const support::error ErrUnsupportedLanguage;  // "Unsupported Language"
extern const support::error ErrUnsupportedFeature;   // "Unsupported Feature"

}  // namespace quorvex::analysis
