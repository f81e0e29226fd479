/*
 * Defines the shared error values that the analyzer components return when a language, package
 * manager or dependency is missing, or when a language or feature is unsupported.
 */
#include "analyzer/core/errors.h"

namespace quorvex::core {

const support::error ErrNoLanguage = Error{"No language detected"};
const support::error ErrNoPackageManager = Error{"No package manager or build tool detected"};
const support::error ErrUnknownDependency = Error{"Unknown Dependency"};
const support::error ErrUnsupportedLanguage = Error{"Unsupported Language"};
const support::error ErrUnsupportedFeature = Error{"Unsupported Feature"};

}  // namespace quorvex::core
