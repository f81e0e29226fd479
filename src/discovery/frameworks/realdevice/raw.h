// The raw builder: prepares a job of framework.name "raw" that drives an app
// on the service's mobile devices (or an emulator or simulator) with the
// user's own test command.
#pragma once

#include <map>
#include <string>

#include "discovery/frameworks/realdevice/device_builder.h"
#include "discovery/frameworks/realdevice/real_device_builder.h"
#include "pipeline/core/framework.h"

namespace quorvex::realdevice {

class rawFramework final : public core::FrameworkBuilder {
 public:
  explicit rawFramework(BuilderDeps deps);

  support::error DownloadAssets(const support::Context&, const std::map<std::string, std::string>&) override {
    return nullptr;
  }
  support::Result<execute::CmdWithArgs> GetDiscoveryCommandAndArgs(const support::Context& ctx) override;
  std::string GetExecutionCommand(const std::string&, bool) override { return ""; }
  bool RequiresAPIServer() const override { return false; }
  // Test type "raw", the host OS of the remote machines from runson and the
  // virtual-device switches, then the app upload.
  support::error Setup(const support::Context& ctx, const std::string& codeDir) override;
  support::error Validate(const support::Context&) override { return nullptr; }

 private:
  BuilderDeps deps_;
  std::string targetDir_;
  RealDeviceBuilder rd_;
};

}  // namespace quorvex::realdevice
