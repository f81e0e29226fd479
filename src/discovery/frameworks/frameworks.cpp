#include "discovery/frameworks/frameworks.h"

#include <string_view>

#include "discovery/frameworks/engine/engine_builder.h"
#include "discovery/frameworks/java/maven.h"
#include "discovery/frameworks/java/maven_engine.h"
#include "discovery/frameworks/realdevice/appium.h"
#include "discovery/frameworks/realdevice/raw.h"
#include "foundation/errs/errs.h"
#include "foundation/lumber/logger.h"
#include "jobfile/models/zentrail_yaml_config.h"
#include "support/format.h"

namespace quorvex::frameworks {
namespace {

// What a row's constructor is given.
struct Inputs {
  models::ZentrailYamlConfig& jobModel;
  const terminal::TerminalHelper& terminal;
  const std::string& codeDir;
  const framework::Deps& deps;
};

using Make = std::unique_ptr<core::FrameworkBuilder> (*)(const Inputs&);

struct Row {
  std::string_view name;
  Make make;
};

realdevice::BuilderDeps DeviceDeps(const Inputs& in) {
  return {.yamlConfig = in.jobModel,
          .cfg = in.deps.cfg,
          .logger = in.deps.logger,
          .th = in.terminal,
          .clients = in.deps.clients};
}

engine::BuilderDeps KitDeps(const Inputs& in) {
  return {.yamlConfig = in.jobModel,
          .cfg = in.deps.cfg,
          .logger = in.deps.logger,
          .th = in.terminal,
          .assetManager = in.deps.assetManager,
          .clients = in.deps.clients,
          .runner = in.deps.runner,
          .downloader = in.deps.downloader};
}

std::unique_ptr<core::FrameworkBuilder> MakeMaven(const Inputs& in) {
  return java::NewMavenFrameworkBuilder(KitDeps(in));
}
std::unique_ptr<core::FrameworkBuilder> MakeMavenEngine(const Inputs& in) {
  return java::NewMavenFrameworkV3(KitDeps(in), in.codeDir);
}

// The builders of version "0.3" job files: the engine builders.
constexpr Row kEngineBuilders[] = {
    {"nuget",
     [](const Inputs& in) -> std::unique_ptr<core::FrameworkBuilder> {
       return engine::NewNugetFrameworkBuilder(KitDeps(in), in.codeDir);
     }},
    {"cypress",
     [](const Inputs& in) -> std::unique_ptr<core::FrameworkBuilder> {
       return engine::NewCypressFrameworkBuilder(KitDeps(in), in.codeDir);
     }},
    {"maven/junit4", MakeMavenEngine},
    {"maven/junit5", MakeMavenEngine},
    {"maven/testng", MakeMavenEngine},
    {"maven/cucumber", MakeMavenEngine},
};

// The builders of every other version. Rows still to join as they are built:
// "tosca" and "ttaforsap", "provar", "ios/xcui", "wdio/mocha" and
// "wdio/jasmine", "android/espresso".
constexpr Row kRunnerBuilders[] = {
    {"raw",
     [](const Inputs& in) -> std::unique_ptr<core::FrameworkBuilder> {
       return std::make_unique<realdevice::rawFramework>(DeviceDeps(in));
     }},
    {"appium",
     [](const Inputs& in) -> std::unique_ptr<core::FrameworkBuilder> {
       return std::make_unique<realdevice::appiumFramework>(DeviceDeps(in));
     }},
    {"maven/junit4", MakeMaven},
    {"maven/junit5", MakeMaven},
    {"maven/testng", MakeMaven},
    {"maven/cucumber", MakeMaven},
};

}  // namespace

support::Result<std::unique_ptr<core::FrameworkBuilder>> framework::GetFrameworkBuilder(
    models::ZentrailYamlConfig& jobModel, const terminal::TerminalHelper& terminal, const std::string& codeDir) {
  deps_.logger.Debugf("version: %+v", jobModel.Version);
  const Inputs in{.jobModel = jobModel, .terminal = terminal, .codeDir = codeDir, .deps = deps_};
  const std::string& name = jobModel.Framework.Name;
  auto pick = [&](const auto& rows) -> std::unique_ptr<core::FrameworkBuilder> {
    for (const Row& row : rows) {
      if (row.name == name) return row.make(in);
    }
    return nullptr;
  };
  auto builder = jobModel.IsPointThree() ? pick(kEngineBuilders) : pick(kRunnerBuilders);
  if (!builder) return support::error(errs::ErrYmlVal(support::Sprintf("framework %s currently not supported", name)));
  return builder;
}

std::unique_ptr<java::mavenFrameworkV3> framework::MavenEngine(models::ZentrailYamlConfig& jobModel,
                                                               const terminal::TerminalHelper& terminal,
                                                               const std::string& codeDir) const {
  return java::NewMavenFrameworkV3(
      KitDeps({.jobModel = jobModel, .terminal = terminal, .codeDir = codeDir, .deps = deps_}), codeDir);
}

}  // namespace quorvex::frameworks
