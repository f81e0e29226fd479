// The frameworks whose jobs run on the service's real devices from uploaded
// app packages: their builders mark the job, and its global steps, link,
// dispatch, discovery, artifacts and reports take a way of their own.
#pragma once

#include <string_view>

namespace quorvex::models {

// Whether a framework name (framework.name, or the test type the device
// builders set from it) names a device-package job: "android/espresso" or
// "ios/xcui", compared exactly, as the framework factory picks their builders,
// so that a name in other letters is no such job anywhere.
bool IsDevicePackageFramework(std::string_view name);

}  // namespace quorvex::models
