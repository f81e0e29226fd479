/*
 * Holds what the device builders share: placing the app path under the target directory, uploading
 * the app once, and reading the discovery command from the job. The target directory is read from
 * the config once, at construction. UploadApp passes it to AppPathUnder before RealDeviceBuilder
 * sends the file. The identifier that comes back is written into the job model, so a later
 * UploadApp call finds appId set and uploads nothing.
 */
#include "discovery/frameworks/realdevice/device_builder.h"

#include <filesystem>

#include "discovery/frameworks/realdevice/spinner_step.h"
#include "foundation/config/config.h"
#include "foundation/errs/errs.h"
#include "foundation/execute/runner.h"
#include "foundation/fileutils/fileutils.h"
#include "foundation/global/global.h"
#include "foundation/lumber/logger.h"
#include "foundation/terminal/terminal_helper.h"
#include "jobfile/models/zentrail_yaml_config.h"
#include "support/format.h"
#include "support/utf8_path.h"

namespace quorvex::realdevice {
namespace {

namespace fs = std::filesystem;

// True when `path` is `dir` or lies below it, element by element (so that
// "/proj-old/app" is not taken for a path under "/proj").
bool IsUnder(const fs::path& path, const fs::path& dir) {
  // Walks both paths element by element. "/proj/app.apk" under "/proj/" matches "/" and "proj",
  // then skips the folder's empty last element.
  auto p = path.begin();
  for (auto d = dir.begin(); d != dir.end(); ++d, ++p) {
    if (d->empty()) continue;  // a trailing separator of the folder
    // A path shorter than the folder runs out first and is not under it.
    if (p == path.end() || *p != *d) return false;
  }
  return true;
}

}  // namespace

support::Result<std::string> AppPathUnder(const std::string& appPath, const std::string& targetDir) {
  // Both paths are normalised first, so "." and ".." steps cannot hide where a path leads.
  const fs::path dir = support::Utf8Path(targetDir).lexically_normal();
  const fs::path given = support::Utf8Path(appPath).lexically_normal();
  // Joined as text, so that an absolute path elsewhere lands under the
  // target directory too.
  const fs::path chosen = IsUnder(given, dir) ? given : support::Utf8Path(targetDir + "/" + appPath).lexically_normal();
  // A link inside the folder must not hand over a file from elsewhere.
  if (!IsUnder(chosen, dir) || fileutils::CheckResolvedInside(targetDir, chosen.string())) {
    // Refused when the normalised join climbs out, as "../x.apk" under "/t" becomes "/x.apk", and
    // also when resolving links lands outside the folder.
    return support::Errorf("app path %s leads out of the target directory %s", appPath, targetDir);
  }
  // Returns the normalised path, not the text the job gave.
  return chosen.string();
}

// targetDir_ stays empty when the config names no target directory.
DeviceFramework::DeviceFramework(BuilderDeps deps, const char* missingDiscoveryCommand)
    : deps_(deps),
      missingDiscoveryCommand_(missingDiscoveryCommand),
      targetDir_(deps.cfg.GetTargetDirectory().value_or("")),
      rd_({.cfg = deps.cfg, .yamlConfig = deps.yamlConfig, .logger = deps.logger, .clients = deps.clients}) {}

support::error DeviceFramework::UploadApp(const support::Context& ctx) {
  const BuilderDeps& deps = deps_;
  auto& args = deps.yamlConfig.Framework.Args;
  // No upload when the job has no args, already has an appId, or names no app path. The log then
  // shows the id, which may be empty.
  if (!args || !args->AppID.empty() || args->AppPath.empty()) {
    deps.logger.Infof("Using app with unique id - %s", args ? args->AppID : std::string());
    return nullptr;
  }
  std::string id;
  // Runs inside the spinner. id is written only when the path check, the host lookup and the
  // upload all succeed.
  const auto upload = [&]() -> support::error {
    QVX_TRY_ASSIGN(auto path, AppPathUnder(args->AppPath, targetDir_));
    auto base = global::Endpoint(global::APP_UPLOAD_HOST, deps.cfg.Env);
    if (!base) return errs::ErrInvalidEnv;
    QVX_TRY_ASSIGN(id, rd_.UploadPayload(ctx, path, *base + std::string(kRealDeviceUploadPath), "appium"));
    return nullptr;
  };
  QVX_TRY_ASSIGN(const bool uploaded,
                 RunUnderSpinner(ctx, deps.th, kUploadTitle, upload, UploadFailureLine, kUploadSuccess));
  // A cancelled upload leaves appId as it was, so a later call tries the upload again.
  if (!uploaded) return nullptr;  // cancelled
  args->AppID = id;
  deps.logger.Infof("Unique Id for App - %s", id);
  return nullptr;
}

support::Result<execute::Command> DeviceFramework::GetDiscoveryCommandAndArgs(const support::Context&) {
  const models::ZentrailYamlConfig& job = deps_.yamlConfig;
  auto command = job.TestDiscovery.find("command");
  if (command != job.TestDiscovery.end()) {
    // A testDiscovery.command that is not text is refused rather than converted.
    if (!command->second.IsString()) return support::New("test Discovery Command must be text");
    return execute::Command{execute::CommandLine{.line = command->second.AsString()}};
  }
  // Without a command, a job with dependent scenarios gets an empty command line instead of the
  // error.
  if (job.IsDependentScenariosEnabled()) return execute::Command{execute::CommandLine{}};
  return support::New(missingDiscoveryCommand_);
}

}  // namespace quorvex::realdevice
