// The raw builder: prepares a job of framework.name "raw" that drives an app
// on the service's mobile devices (or an emulator or simulator) with the
// user's own test command.
#pragma once

#include <string>

#include "discovery/frameworks/realdevice/device_builder.h"

namespace quorvex::realdevice {

class rawFramework final : public DeviceFramework {
 public:
  explicit rawFramework(BuilderDeps deps);

  // Test type "raw", the host OS of the remote machines from runson and the
  // virtual-device switches, then the app upload.
  support::error Setup(const support::Context& ctx, const std::string& codeDir) override;
};

}  // namespace quorvex::realdevice
