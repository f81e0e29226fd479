// Which framework names make a device-package job: the two device builders'
// names exactly as the framework factory takes them, and nothing near them.
#include <gtest/gtest.h>

#include "jobfile/models/device_frameworks.h"

namespace quorvex::models {
namespace {

TEST(DevicePackageFramework, OnlyTheDeviceBuildersNamesExactly) {
  const std::pair<std::string_view, bool> cases[] = {
      {"android/espresso", true},
      {"ios/xcui", true},
      // Other letters, other device frameworks, parts and padding of the names.
      {"Android/Espresso", false},
      {"IOS/XCUI", false},
      {"android/appium", false},
      {"ios/appium", false},
      {"espresso", false},
      {"android/espresso/", false},
      {" ios/xcui", false},
      {"", false},
  };
  for (const auto& [name, device] : cases) EXPECT_EQ(IsDevicePackageFramework(name), device) << name;
}

}  // namespace
}  // namespace quorvex::models
