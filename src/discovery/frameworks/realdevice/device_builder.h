// What the Appium and raw builders share: the parts they borrow and the
// upload of the job's app, which both make alike.
#pragma once

#include <string>

#include "discovery/frameworks/realdevice/real_device_builder.h"
#include "support/context.h"
#include "support/error.h"
#include "support/result.h"

namespace quorvex::config {
struct Config;
}
namespace quorvex::execute {
struct CmdWithArgs;
}
namespace quorvex::httpclient {
class ClientFactory;
}
namespace quorvex::lumber {
class Logger;
}
namespace quorvex::models {
struct ZentrailYamlConfig;
}
namespace quorvex::terminal {
class TerminalHelper;
}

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

// Uploads framework.args.appPath with the type "appium" unless the job
// already names an uploaded app (framework.args.appId), and stores the new
// identifier there. Progress shows on a spinner; a run cancelled during the
// upload stores nothing.
support::error UploadApp(const support::Context& ctx, const BuilderDeps& deps, const std::string& targetDir,
                         const RealDeviceBuilder& uploader);

// testDiscovery.command as a whole command line; an empty command when the
// job has dependent scenarios instead; else the error `missing`.
support::Result<execute::CmdWithArgs> StaticDiscoveryCommand(const models::ZentrailYamlConfig& job,
                                                             const char* missing);

}  // namespace quorvex::realdevice
