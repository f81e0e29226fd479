// The Tosca builder (framework.name "tosca" or "ttaforsap"): the tests come
// with the job file, so it discovers nothing; it checks the Tosca settings,
// takes the repository's database type and connection string from the
// project's workspace file (".tws") when the job file does not give them, and
// gives each run a fresh branch prefix. The connection string may hold the
// database's password: it goes to the service in the job file and nowhere
// else, never into a log line or onto the console.
#pragma once

#include <map>
#include <string>

#include "pipeline/core/framework.h"
#include "foundation/lumber/fwd.h"
#include "jobfile/models/fwd.h"

namespace quorvex::tosca {

class toscaFrameWork final : public core::FrameworkBuilder {
 public:
  // What the builder borrows; each must outlive it. It reads and writes the
  // job model.
  struct Deps {
    models::ZentrailYamlConfig& ymlCfg;
    lumber::Logger& logger;
    std::string cwd;  // the target directory: where the workspace is sought by default
  };
  explicit toscaFrameWork(Deps deps) : deps_(std::move(deps)) {}

  support::error DownloadAssets(const support::Context&, const std::map<std::string, std::string>&) override {
    return nullptr;
  }
  // No local discovery: an empty command.
  support::Result<execute::Command> GetDiscoveryCommandAndArgs(const support::Context& ctx) override;
  std::string GetExecutionCommand(const std::string&, bool) override { return ""; }
  bool RequiresAPIServer() const override { return false; }
  // Required keys, database type and connection string, branch prefix.
  support::error Setup(const support::Context& ctx, const std::string& codeDir) override;
  // A literal `appium: true` is refused.
  support::error Validate(const support::Context& ctx) override;

 private:
  support::error validateYaml() const;
  support::error setTWSFile();
  support::error setDBConfigs();

  Deps deps_;
  std::string twsFilePath_;  // the workspace file, once sought
};

}  // namespace quorvex::tosca
