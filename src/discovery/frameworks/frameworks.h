// The framework factory: picks the builder for the job file's framework.name
// (compared exactly) and version. Version "0.3" files get the engine
// builders; every other version the runner builders. `cmd` builds it and its
// kit once per command and lends it to the run and to `serve`'s engines; a
// builder added later is one row of the table in frameworks.cpp.
#pragma once

#include <memory>
#include <string>

#include "pipeline/core/framework.h"
#include "pipeline/core/version_manager.h"
#include "foundation/config/fwd.h"
#include "foundation/downloads/fwd.h"
#include "foundation/execute/fwd.h"
#include "foundation/httpclient/fwd.h"
#include "foundation/lumber/fwd.h"

namespace quorvex::java {
class mavenFrameworkV3;
}

namespace quorvex::frameworks {

class framework final : public core::Framework {
 public:
  // What the factory hands to the builders; each must outlive them.
  struct Deps {
    const config::Config& cfg;
    lumber::Logger& logger;
    core::AssetVersionManager& assetManager;  // for builders that fetch versioned assets
    const httpclient::ClientFactory& clients;
    execute::ProgramRunner& runner;     // the builders' probes and set-up commands
    downloads::Downloader& downloader;  // the runner archives and engines they fetch
  };
  explicit framework(Deps deps) : deps_(deps) {}

  // What the builders are lent, for the engine discovery of `serve`.
  const Deps& kit() const { return deps_; }
  // The Maven engine builder, for `serve`'s environment scan.
  std::unique_ptr<java::mavenFrameworkV3> MavenEngine(models::ZentrailYamlConfig& jobModel,
                                                      const terminal::TerminalHelper& terminal,
                                                      const std::string& codeDir) const;

  // A name without a builder is the coded "ERR::YML::VAL" with
  // "framework <name> currently not supported".
  support::Result<std::unique_ptr<core::FrameworkBuilder>> GetFrameworkBuilder(models::ZentrailYamlConfig& jobModel,
                                                                               const terminal::TerminalHelper& terminal,
                                                                               const std::string& codeDir) override;

 private:
  Deps deps_;
};

}  // namespace quorvex::frameworks
