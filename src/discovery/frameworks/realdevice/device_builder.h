// What the Appium and raw builders share: the parts they borrow, the builder
// steps that do nothing for a device job, the discovery command and the
// upload of the job's app, which both make alike.
#pragma once

#include <map>
#include <string>

#include "discovery/frameworks/realdevice/real_device_builder.h"
#include "pipeline/core/framework.h"
#include "support/context.h"
#include "support/error.h"
#include "support/result.h"
#include "foundation/config/fwd.h"
#include "foundation/httpclient/fwd.h"
#include "foundation/lumber/fwd.h"
#include "jobfile/models/fwd.h"
#include "foundation/terminal/fwd.h"

namespace quorvex::realdevice {

// What a device builder borrows; each must outlive it. The builder reads and
// writes the job model.
struct BuilderDeps {
  models::ZentrailYamlConfig& yamlConfig;
  const config::Config& cfg;  // Env selects the upload host
  lumber::Logger& logger;
  const terminal::TerminalHelper& th;
  const httpclient::ClientFactory& clients;
};

// The app file of framework.args.appPath as a path under the target
// directory: kept when it already lies there, else joined under it. A path
// that leads out of the target directory is refused.
support::Result<std::string> AppPathUnder(const std::string& appPath, const std::string& targetDir);

// A builder for a job on the service's mobile devices; each kind adds its Setup.
class DeviceFramework : public core::FrameworkBuilder {
 public:
  support::error DownloadAssets(const support::Context&, const std::map<std::string, std::string>&) override {
    return nullptr;
  }
  // testDiscovery.command as a whole command line, which the discovery runner
  // runs itself; an empty command when the job has dependent scenarios
  // instead; else the error this kind of builder names.
  support::Result<execute::Command> GetDiscoveryCommandAndArgs(const support::Context& ctx) override;
  std::string GetExecutionCommand(const std::string&, bool) override { return ""; }
  bool RequiresAPIServer() const override { return false; }
  support::error Validate(const support::Context&) override { return nullptr; }

 protected:
  // `missingDiscoveryCommand` is the error text for a job without testDiscovery.command.
  DeviceFramework(BuilderDeps deps, const char* missingDiscoveryCommand);

  // Uploads framework.args.appPath with the type "appium" unless the job
  // already names an uploaded app (framework.args.appId), and stores the new
  // identifier there. Progress shows on a spinner; a run cancelled during the
  // upload stores nothing.
  support::error UploadApp(const support::Context& ctx);

  BuilderDeps deps_;

 private:
  const char* missingDiscoveryCommand_;
  std::string targetDir_;
  RealDeviceBuilder rd_;
};

}  // namespace quorvex::realdevice
