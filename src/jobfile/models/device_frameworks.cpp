/*
 * Recognises the two device-package framework names by exact comparison.
 */
#include "jobfile/models/device_frameworks.h"

namespace quorvex::models {

bool IsDevicePackageFramework(std::string_view name) {
  return name == "android/espresso" || name == "ios/xcui";
}

}  // namespace quorvex::models
