// What the Espresso and XCUI builders share: the parts they borrow, the
// builder steps that do nothing for a job whose tests the service lists, the
// refusal of a job they cannot prepare, the marks of a device job and the
// side-by-side upload of its packages.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "discovery/frameworks/realdevice/device_builder.h"
#include "discovery/frameworks/realdevice/package_uploads.h"
#include "discovery/frameworks/realdevice/real_device_builder.h"
#include "pipeline/core/framework.h"
#include "jobfile/models/fwd.h"

namespace quorvex::realdevice {

class PackageFramework : public core::FrameworkBuilder {
 public:
  support::error DownloadAssets(const support::Context&, const std::map<std::string, std::string>&) override {
    return nullptr;
  }
  std::string GetExecutionCommand(const std::string&, bool) override { return ""; }
  bool RequiresAPIServer() const override { return false; }
  // `appium: true` and a job without framework.args are refused.
  support::error Validate(const support::Context& ctx) override;

 protected:
  // `appiumRefusal` is the error text for a job with a literal `appium: true`.
  PackageFramework(BuilderDeps deps, const char* appiumRefusal);

  // Validate's check, repeated by each later step: the job's framework.args
  // once it passes.
  support::Result<models::FrameworkArgs*> CheckedArgs();
  // The job runs on the service's real devices as `testType`, without the
  // default reports.
  void MarkDeviceJob(const char* testType, bool triggerMode);
  // UploadPackages of `packages` from the target directory.
  support::error Upload(const support::Context& ctx, const std::vector<Package>& packages,
                        std::string (*failureLine)(const support::error& err));

  BuilderDeps deps_;

 private:
  const char* appiumRefusal_;
  std::string targetDir_;
  RealDeviceBuilder rd_;
};

}  // namespace quorvex::realdevice
