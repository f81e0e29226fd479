// The Appium builder: prepares a job that drives an app on the service's
// mobile devices with the user's own test command. Its set-up also serves the
// WebdriverIO and Maven builders for jobs whose `appium` is true.
#pragma once

#include <map>
#include <string>

#include "discovery/frameworks/realdevice/device_builder.h"
#include "discovery/frameworks/realdevice/real_device_builder.h"
#include "pipeline/core/framework.h"

namespace quorvex::realdevice {

class appiumFramework final : public core::FrameworkBuilder {
 public:
  explicit appiumFramework(BuilderDeps deps);

  support::error DownloadAssets(const support::Context&, const std::map<std::string, std::string>&) override {
    return nullptr;
  }
  // testDiscovery.command, which the discovery runner runs itself.
  support::Result<execute::CmdWithArgs> GetDiscoveryCommandAndArgs(const support::Context& ctx) override;
  std::string GetExecutionCommand(const std::string&, bool) override { return ""; }
  bool RequiresAPIServer() const override { return false; }
  // For framework.name "appium" or a literal `appium: true`: the test type
  // from runson, runson "linux", the emulator switches for a virtual device,
  // and the app upload.
  support::error Setup(const support::Context& ctx, const std::string& codeDir) override;
  support::error Validate(const support::Context&) override { return nullptr; }

 private:
  BuilderDeps deps_;
  std::string targetDir_;
  RealDeviceBuilder rd_;
};

}  // namespace quorvex::realdevice
