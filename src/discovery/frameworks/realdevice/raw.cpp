/*
 * Prepares a raw job: it picks the remote host OS and the emulator or simulator switches from
 * runson and isRealMobile, then uploads the app.
 */
#include "discovery/frameworks/realdevice/raw.h"

#include "jobfile/models/zentrail_yaml_config.h"

namespace quorvex::realdevice {

rawFramework::rawFramework(BuilderDeps deps)
    : DeviceFramework(deps, "test Discovery Command is required for test cases discovery") {}

support::error rawFramework::Setup(const support::Context& ctx, const std::string& /*codeDir*/) {
  models::ZentrailYamlConfig& job = deps_.yamlConfig;
  // Only a job named exactly "raw" is changed; any other name returns with nothing set or
  // uploaded.
  if (job.Framework.Name != "raw") return nullptr;

  auto& args = job.Framework.Args;
  // A device counts as virtual only when isRealMobile is given and false. For example, "ios" with
  // false becomes "mac13" in simulator mode, while an unset value goes to "linux" and is then set
  // to false.
  const bool virtualDevice = args && args->IsRealMobile.has_value() && !*args->IsRealMobile;
  if (args) args->Reservation = false;
  if (args && job.Runson == "ios" && virtualDevice) {
    // An iOS simulator runs on a Mac.
    job.Runson = "mac13";
    job.Env["QuoSimulatorMode"] = "true";
    args->MobileDC = false;
  } else if (args && job.Runson == "android" && virtualDevice) {
    job.Runson = "linux";
    job.Env["QuoEmulatorMode"] = "true";
    job.Env["IS_VIRTUAL_DEVICE"] = "true";
    args->MobileDC = false;
  } else {
    job.Runson = "linux";
  }
  job.TestType = "raw";
  if (args && !args->IsRealMobile.has_value()) args->IsRealMobile = false;
  return UploadApp(ctx);
}

}  // namespace quorvex::realdevice
