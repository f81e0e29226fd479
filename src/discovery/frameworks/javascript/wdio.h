// The WebdriverIO builder (framework.name "wdio/mocha" or "wdio/jasmine"):
// makes sure the project carries the two runner packages that post the tests
// they find to the run-time API server, creates the placeholder spec, and
// builds the line that runs the project's own WebdriverIO in discovery mode.
// A job on real devices (`appium: true`) ends its set-up with the Appium
// builder's.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "analyzer/analysis/client_logger.h"
#include "pipeline/core/framework.h"
#include "pipeline/core/version_manager.h"
#include "analyzer/analysis/fwd.h"
#include "foundation/config/fwd.h"
#include "foundation/execute/fwd.h"
#include "foundation/httpclient/fwd.h"
#include "foundation/lumber/fwd.h"
#include "jobfile/models/fwd.h"
#include "foundation/terminal/fwd.h"

namespace quorvex::javascript {

// A row of the package managers' table in wdio.cpp.
struct PackageManager;

// The user's WebdriverIO selection flags with the runner packages' own names
// in their place ("--spec" -> "--ospec", "--suites=x" -> "--osuites=x"), each
// entry trimmed; every other entry is kept as it is, trimmed.
std::vector<std::string> ReplaceFlags(const std::vector<std::string>& flags);

// The arguments that select one test for a run in execution mode, by
// framework.discoveryType.
std::vector<std::string> TestSelector(const std::string& discoveryType, const std::string& test);

class wdioFramework final : public core::FrameworkBuilder {
 public:
  // What the builder borrows; each must outlive it. It reads and writes the
  // job model.
  struct Deps {
    models::ZentrailYamlConfig& yamlConfig;
    const config::Config& cfg;
    lumber::Logger& logger;
    core::AssetVersionManager& assetManager;  // the range of "wdio-runner"
    execute::ProgramRunner& runner;           // the package manager's install
    const terminal::TerminalHelper& th;
    const httpclient::ClientFactory& clients;  // the Appium set-up's app upload
  };
  explicit wdioFramework(Deps deps);
  ~wdioFramework() override;

  // Installs the runner packages that are missing or older than the service's
  // newest ("package_manager" names the tool). Nothing with QUORVEX_FOREMAN
  // set or framework.args.skipInstall.
  support::error DownloadAssets(const support::Context& ctx,
                                const std::map<std::string, std::string>& options) override;
  // The whole WebdriverIO line in discovery mode, no separate arguments.
  support::Result<execute::Command> GetDiscoveryCommandAndArgs(const support::Context& ctx) override;
  std::string GetExecutionCommand(const std::string& test, bool flag) override;
  bool RequiresAPIServer() const override { return true; }
  // Package manager, runner packages, placeholder spec, Appium set-up.
  support::error Setup(const support::Context& ctx, const std::string& codeDir) override;
  // An empty framework.discoveryType becomes "spec"; any other value must be
  // one of the allowed types.
  support::error Validate(const support::Context& ctx) override;

 private:
  // The wanted packages (name -> version) still to install, judged against
  // the project's package.json; an unreadable manifest returns all of them
  // beside the error.
  std::pair<std::map<std::string, std::string>, support::error> findDepsToInstall(const core::Version& range);
  // Runs the package manager's install of the wanted packages in the target
  // directory; a failure logs the packages to install by hand.
  support::error installPackages(const support::Context& ctx, const PackageManager& manager,
                                 const std::map<std::string, std::string>& wanted);
  // The program that starts WebdriverIO, stored in framework.baseCommand.
  std::string getBaseTestCommand();
  std::vector<std::string> buildBaseCommand();

  Deps deps_;
  analysis::ClientLogger analyzerLogger_;
  std::unique_ptr<analysis::LanguageSpecificAnalyzer> nodejsAnalyzer_;  // the package manager of the project
  std::unique_ptr<core::FrameworkBuilder> appium_;
  std::string packageManager_;  // set by Setup
  std::string targetDir_;
  bool isForeman_;
};

}  // namespace quorvex::javascript
