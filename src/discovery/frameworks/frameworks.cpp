#include "discovery/frameworks/frameworks.h"

#include <array>
#include <string_view>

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

// The builders of version "0.3" job files. Their rows join as they are
// built: "nuget", "cypress" and "maven/junit4", "maven/junit5",
// "maven/testng", "maven/cucumber" (the engine builders).
constexpr std::array<Row, 0> kEngineBuilders{};

// The builders of every other version. Rows still to join as they are built:
// "tosca" and "ttaforsap", "provar", "ios/xcui", "wdio/mocha" and
// "wdio/jasmine", "maven/junit4", "maven/junit5", "maven/testng",
// "maven/cucumber", "android/espresso".
constexpr Row kRunnerBuilders[] = {
    {"raw",
     [](const Inputs& in) -> std::unique_ptr<core::FrameworkBuilder> {
       return std::make_unique<realdevice::rawFramework>(DeviceDeps(in));
     }},
    {"appium",
     [](const Inputs& in) -> std::unique_ptr<core::FrameworkBuilder> {
       return std::make_unique<realdevice::appiumFramework>(DeviceDeps(in));
     }},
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

}  // namespace quorvex::frameworks
