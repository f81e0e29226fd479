// The framework builders and the factory that picks one from the job file.
// A builder does, for one framework family, everything the client must do
// before the job is created: check the local tool chain, fetch runner assets,
// prepare project files, upload apps, and name the command whose run
// discovers the tests.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "foundation/execute/runner.h"
#include "support/context.h"
#include "support/error.h"
#include "support/result.h"
#include "jobfile/models/fwd.h"
#include "foundation/terminal/fwd.h"

namespace quorvex::core {

// What every builder answers. A builder lives for one run and holds the job
// model by reference: what Validate and Setup write into it is what the run
// uploads. The pipeline calls Validate, RequiresAPIServer, Setup and
// GetDiscoveryCommandAndArgs, in that order.
class FrameworkBuilder {
 public:
  virtual ~FrameworkBuilder() = default;

  // Fetches the runner assets the builder needs; the options carry
  // builder-specific inputs. Called by builders from their own Setup.
  virtual support::error DownloadAssets(const support::Context& ctx,
                                        const std::map<std::string, std::string>& options) = 0;
  // The command whose run lists the project's tests; relies on Setup. The
  // builder says whether it is a program with its arguments or a command
  // line for the shell; an empty command line means the builder has no local
  // discovery command.
  virtual support::Result<execute::Command> GetDiscoveryCommandAndArgs(const support::Context& ctx) = 0;
  // The command that would run one test; empty for builders without one.
  virtual std::string GetExecutionCommand(const std::string& test, bool flag) = 0;
  // True when the discovery command's runners post what they find to the
  // run-time API server, which must then run while the command runs.
  virtual bool RequiresAPIServer() const = 0;
  // Prepares the project for discovery and completes the job model.
  virtual support::error Setup(const support::Context& ctx, const std::string& codeDir) = 0;
  // Checks the job file's settings of this framework and fills in defaults.
  virtual support::error Validate(const support::Context& ctx) = 0;
};

// Picks the builder for the job file's framework.name and version.
class Framework {
 public:
  virtual ~Framework() = default;

  // A new builder for this run; the builder borrows `jobModel` and
  // `terminal`, which must outlive it. `codeDir` is the absolute target
  // directory. An unsupported name is the coded "ERR::YML::VAL".
  virtual support::Result<std::unique_ptr<FrameworkBuilder>> GetFrameworkBuilder(
      models::ZentrailYamlConfig& jobModel, const terminal::TerminalHelper& terminal, const std::string& codeDir) = 0;
};

}  // namespace quorvex::core
