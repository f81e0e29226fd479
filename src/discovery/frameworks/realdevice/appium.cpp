/*
 * Moves an Appium job onto a linux runner and records the device platform as its test type. It
 * sets environment switches for virtual devices, then hands the app to DeviceFramework::UploadApp.
 */
#include "discovery/frameworks/realdevice/appium.h"

#include "jobfile/models/zentrail_yaml_config.h"
#include "support/strings.h"

namespace quorvex::realdevice {

appiumFramework::appiumFramework(BuilderDeps deps)
    : DeviceFramework(deps, "test Discovery Command is required in appium framework") {}

support::error appiumFramework::Setup(const support::Context& ctx, const std::string& /*codeDir*/) {
  models::ZentrailYamlConfig& job = deps_.yamlConfig;
  // Any other job passes unchanged, with no upload.
  if (job.Framework.Name != "appium" && !job.Appium.GetBoolValue()) return nullptr;

  // Case is ignored. Any other runson value keeps its test type but still becomes linux.
  if (support::EqualFold(job.Runson, "android")) {
    job.TestType = "android/appium";
  } else if (support::EqualFold(job.Runson, "ios")) {
    job.TestType = "ios/appium";
  }
  job.Runson = "linux";

  if (auto& args = job.Framework.Args) {
    // An unset flag is stored as false without the switches. Only an explicit false sets them.
    if (!args->IsRealMobile.has_value()) {
      args->IsRealMobile = false;
    } else if (!*args->IsRealMobile) {
      // A virtual device, for Android and iOS alike.
      job.Env["QuoEmulatorMode"] = "true";
      job.Env["IS_VIRTUAL_DEVICE"] = "true";
    }
  }
  return UploadApp(ctx);
}

}  // namespace quorvex::realdevice
