// The texts of the region check, together so they can be read against each
// other. Every failure is a plain error; the job-file validation wraps it.
#pragma once

#include <string_view>

namespace quorvex::regionmanager::texts {

inline constexpr std::string_view kRegionEmpty = "region is empty";
inline constexpr std::string_view kOSEmpty = "OS is empty";
inline constexpr std::string_view kDuplicateOS = "duplicate OS %s found in region config";
inline constexpr std::string_view kOnPrem = "region config is not supported in on-premises environment";
inline constexpr std::string_view kBasicRules = "error validating region config: %w";
inline constexpr std::string_view kFetchFailed =
    "failed to fetch region queue. Please try again later or remove region config";
inline constexpr std::string_view kPlatformUnsupported = "platform %s is not supported for region config";
inline constexpr std::string_view kRegionUnsupported = "region %s is not supported for platform %s";
inline constexpr std::string_view kOSUnsupported = "os %s is not supported for region %s";
inline constexpr std::string_view kStorageRegionEmpty = "storage region is empty";
inline constexpr std::string_view kStorageUnsupported = "storage is not supported for region %s";

// Debug lines.
inline constexpr std::string_view kProvided = "Region Config provided: %s. Validating it...";
inline constexpr std::string_view kValidated = "Region config validated successfully";

}  // namespace quorvex::regionmanager::texts
