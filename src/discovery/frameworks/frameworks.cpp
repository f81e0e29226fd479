/*
 * Maps a job file's framework name to a builder through two constant tables of names and
 * constructors, one for version "0.3" job files and one for every other version.
 * GetFrameworkBuilder packs the job model, terminal helper, code folder and the factory's Deps
 * into an Inputs record, scans the chosen table for an exact name and calls that row's
 * constructor. DeviceDeps and KitDeps reshape the shared Deps into the dependency records that
 * most rows take. Inputs holds references only and lives just for the call that builds one
 * builder.
 */
#include "discovery/frameworks/frameworks.h"

#include <string_view>

#include "discovery/frameworks/engine/engine_builder.h"
#include "discovery/frameworks/java/maven.h"
#include "discovery/frameworks/java/maven_engine.h"
#include "discovery/frameworks/javascript/wdio.h"
#include "discovery/frameworks/provar/provar.h"
#include "discovery/frameworks/realdevice/appium.h"
#include "discovery/frameworks/realdevice/espresso.h"
#include "discovery/frameworks/realdevice/raw.h"
#include "discovery/frameworks/realdevice/xcui.h"
#include "discovery/frameworks/tosca/tosca.h"
#include "foundation/config/config.h"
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

// Make is a plain function pointer, so the tables can be constexpr; the row lambdas capture
// nothing and convert to it.
struct Row {
  std::string_view name;
  Make make;
};

// DeviceDeps fills in no asset manager, runner or downloader.
realdevice::BuilderDeps DeviceDeps(const Inputs& in) {
  return {.yamlConfig = in.jobModel,
          .cfg = in.deps.cfg,
          .logger = in.deps.logger,
          .th = in.terminal,
          .clients = in.deps.clients};
}

// No field sets settingsLimit, so engine-kit builders keep its 30-second default.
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
// Unlike MakeMaven, this also passes the code folder.
std::unique_ptr<core::FrameworkBuilder> MakeMavenEngine(const Inputs& in) {
  return java::NewMavenFrameworkV3(KitDeps(in), in.codeDir);
}

// The builders of version "0.3" job files: the engine builders.
constexpr Row kEngineBuilders[] = {
    {"nuget",
     [](const Inputs& in) -> std::unique_ptr<core::FrameworkBuilder> {
       // The four Maven names appear in both tables, so one name yields the engine builder for
       // "0.3" files and the runner builder otherwise.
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

std::unique_ptr<core::FrameworkBuilder> MakeWdio(const Inputs& in) {
  // The wdio builder takes the asset manager and runner but no downloader.
  return std::make_unique<javascript::wdioFramework>(
      javascript::wdioFramework::Deps{.yamlConfig = in.jobModel,
                                      .cfg = in.deps.cfg,
                                      .logger = in.deps.logger,
                                      .assetManager = in.deps.assetManager,
                                      .runner = in.deps.runner,
                                      .th = in.terminal,
                                      .clients = in.deps.clients});
}

std::unique_ptr<core::FrameworkBuilder> MakeTosca(const Inputs& in) {
  // When GetTargetDirectory gives no value, the Tosca builder gets an empty cwd instead of an
  // error; "tosca" and "ttaforsap" share this.
  return std::make_unique<tosca::toscaFrameWork>(tosca::toscaFrameWork::Deps{
      .ymlCfg = in.jobModel, .logger = in.deps.logger, .cwd = in.deps.cfg.GetTargetDirectory().value_or("")});
}

// The builders of every other version.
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
    {"tosca", MakeTosca},
    {"ttaforsap", MakeTosca},
    {"provar",
     [](const Inputs& in) -> std::unique_ptr<core::FrameworkBuilder> {
       return std::make_unique<provar::provarFrameWork>(
           provar::provarFrameWork::Deps{.yamlConfig = in.jobModel, .cfg = in.deps.cfg, .logger = in.deps.logger});
     }},
    {"ios/xcui",
     [](const Inputs& in) -> std::unique_ptr<core::FrameworkBuilder> {
       return std::make_unique<realdevice::xcuiFramework>(DeviceDeps(in));
     }},
    {"wdio/mocha", MakeWdio},
    {"wdio/jasmine", MakeWdio},
    {"android/espresso",
     [](const Inputs& in) -> std::unique_ptr<core::FrameworkBuilder> {
       realdevice::espressoFramework::Poll poll;
       // Only a positive interval overrides Poll's default tick; for example, 500 becomes a 500 ms
       // tick, while 0 keeps the default.
       if (in.deps.cfg.EspressoPollInterval > 0)
         poll.tick = std::chrono::milliseconds(in.deps.cfg.EspressoPollInterval);
       return std::make_unique<realdevice::espressoFramework>(DeviceDeps(in), poll);
     }},
};

}  // namespace

support::Result<std::unique_ptr<core::FrameworkBuilder>> framework::GetFrameworkBuilder(
    models::ZentrailYamlConfig& jobModel, const terminal::TerminalHelper& terminal, const std::string& codeDir) {
  deps_.logger.Debugf("version: %+v", jobModel.Version);
  const Inputs in{.jobModel = jobModel, .terminal = terminal, .codeDir = codeDir, .deps = deps_};
  const std::string& name = jobModel.Framework.Name;
  // The first exact match wins; the comparison is case-sensitive, so "Maven/JUnit4" matches no
  // row.
  auto pick = [&](const auto& rows) -> std::unique_ptr<core::FrameworkBuilder> {
    for (const Row& row : rows) {
      if (row.name == name) return row.make(in);
    }
    return nullptr;
  };
  // The version alone picks the table, so a name found only in the other one, such as "raw" in a
  // "0.3" file, is refused.
  auto builder = jobModel.IsPointThree() ? pick(kEngineBuilders) : pick(kRunnerBuilders);
  // Both an unknown name and a name missing from this version's table end here.
  if (!builder) return support::error(errs::ErrYmlVal(support::Sprintf("framework %s currently not supported", name)));
  return builder;
}

std::unique_ptr<java::mavenFrameworkV3> framework::MavenEngine(models::ZentrailYamlConfig& jobModel,
                                                               const terminal::TerminalHelper& terminal,
                                                               const std::string& codeDir) const {
  // Builds the Maven engine builder whatever the job's version, from a temporary Inputs that
  // KitDeps reads before the statement ends.
  return java::NewMavenFrameworkV3(
      KitDeps({.jobModel = jobModel, .terminal = terminal, .codeDir = codeDir, .deps = deps_}), codeDir);
}

}  // namespace quorvex::frameworks
