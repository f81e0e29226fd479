// The Appium builder: prepares a job that drives an app on the service's
// mobile devices with the user's own test command. Its set-up also serves the
// WebdriverIO and Maven builders for jobs whose `appium` is true.
#pragma once

#include <string>

#include "discovery/frameworks/realdevice/device_builder.h"

namespace quorvex::realdevice {

class appiumFramework final : public DeviceFramework {
 public:
  explicit appiumFramework(BuilderDeps deps);

  // For framework.name "appium" or a literal `appium: true`: the test type
  // from runson, runson "linux", the emulator switches for a virtual device,
  // and the app upload.
  support::error Setup(const support::Context& ctx, const std::string& codeDir) override;
};

}  // namespace quorvex::realdevice
