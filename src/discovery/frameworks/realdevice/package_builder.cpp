/*
 * Carries out the steps the Espresso and XCUI builders share. The constructor keeps the borrowed
 * dependencies and builds the uploader from them. CheckedArgs does the refusal that Validate
 * reports and later steps repeat. MarkDeviceJob writes the device-job marks into the job model,
 * and Upload hands the packages to UploadPackages.
 */
#include "discovery/frameworks/realdevice/package_builder.h"

#include "foundation/config/config.h"
#include "foundation/errs/errs.h"
#include "jobfile/models/zentrail_yaml_config.h"
#include "support/format.h"

namespace quorvex::realdevice {

// The target directory is read once here, and an unset one is kept as the empty string.
PackageFramework::PackageFramework(BuilderDeps deps, const char* appiumRefusal)
    : deps_(deps),
      appiumRefusal_(appiumRefusal),
      targetDir_(deps.cfg.GetTargetDirectory().value_or("")),
      rd_({.cfg = deps.cfg, .yamlConfig = deps.yamlConfig, .logger = deps.logger, .clients = deps.clients}) {}

support::error PackageFramework::Validate(const support::Context& /*ctx*/) {
  return CheckedArgs().err();
}

support::Result<models::FrameworkArgs*> PackageFramework::CheckedArgs() {
  models::ZentrailYamlConfig& job = deps_.yamlConfig;
  // The appium check comes first, so such a job gets the builder's own refusal text even when
  // framework.args is also missing.
  if (job.Appium.GetBoolValue()) return support::New(appiumRefusal_);
  if (!job.Framework.Args) {
    return support::error(errs::ErrYmlVal(support::Sprintf("framework.args is required for %s", job.Framework.Name)));
  }
  return &*job.Framework.Args;
}

void PackageFramework::MarkDeviceJob(const char* testType, bool triggerMode) {
  models::ZentrailYamlConfig& job = deps_.yamlConfig;
  job.TestType = testType;
  job.Framework.DefaultReports = false;
  job.SourcePayload.Platform = "realDevice";
  job.TriggerMode = triggerMode;
}

support::error PackageFramework::Upload(const support::Context& ctx, const std::vector<Package>& packages,
                                        std::string (*failureLine)(const support::error& err)) {
  return UploadPackages(
      ctx, {.uploader = rd_, .targetDir = targetDir_, .env = deps_.cfg.Env, .logger = deps_.logger, .th = deps_.th},
      packages, failureLine);
}

}  // namespace quorvex::realdevice
