// Decoding of the service's platform and operating-system catalogue
// (PlatformOSVersions, global.h): the answer of
// GET <sentinel>/v1.0/os-versions-and-platform-config.
#pragma once

#include <string_view>

#include "foundation/global/global.h"
#include "support/result.h"

namespace quorvex::global {

// The path of the catalogue below the sentinel base URL.
inline constexpr std::string_view OSVersionsPath = "/v1.0/os-versions-and-platform-config";

// The answer decoded by the service's JSON conventions (keys matched without
// regard to case, unknown keys ignored, null leaves a field empty). An answer
// without `data`, or with a null one, decodes with Data empty.
support::Result<PlatformOSVersions> DecodePlatformOSVersions(std::string_view body);

}  // namespace quorvex::global
