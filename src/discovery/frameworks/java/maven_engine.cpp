/*
 * Prepares a Maven project for discovery by the downloaded Java engine and runs that engine. Setup
 * checks the Maven version, fetches the engine jar into codeDir_, writes the profile POM and
 * assembly descriptor, and has jar_ build the fat jars. GetDiscoveryCommandAndArgs then points the
 * engine's -parse at those jars, and GetEnv runs its -scan and reads the result back. Validation,
 * the execution command and the asset download are handed to runner_. The engine's file name
 * carries engine_.Max(), so Setup and GetEnv call engine_.Range before they build it.
 */
#include "discovery/frameworks/java/maven_engine.h"

#include <filesystem>

#include "discovery/frameworks/java/maven_version.h"
#include "discovery/testdiscoverer/engine_discovery.h"
#include "foundation/config/config.h"
#include "foundation/execute/runner.h"
#include "foundation/fileutils/fileutils.h"
#include "foundation/global/global.h"
#include "foundation/lumber/logger.h"
#include "jobfile/models/zentrail_yaml_config.h"
#include "platform/read_file.h"
#include "support/format.h"
#include "support/json_codec.h"
#include "support/strings.h"
#include "support/utf8_path.h"

namespace quorvex::java {
namespace {

// The most GetEnv reads back from env.json: 64 << 20 bytes, that is 64 MiB.
constexpr size_t kMaxEnvBytes = size_t{64} << 20;

}  // namespace

// jar_ takes codeDir_, not the parameter, because the parameter has been moved from by then; this
// holds only while codeDir_ is declared before jar_.
mavenFrameworkV3::mavenFrameworkV3(BuilderDeps deps, std::string codeDir)
    : deps_(deps),
      codeDir_(std::move(codeDir)),
      runner_(deps),
      jar_({.logger = deps.logger, .runner = deps.runner, .codeDir = codeDir_}),
      engine_({.assetManager = deps.assetManager,
               .downloader = deps.downloader,
               .logger = deps.logger,
               .payload = downloads::Payload::Jars},
              std::string(kJavaEngineAsset), std::string(kJavaEngineAsset)) {}

std::unique_ptr<mavenFrameworkV3> NewMavenFrameworkV3(BuilderDeps deps, std::string codeDir) {
  return std::make_unique<mavenFrameworkV3>(deps, std::move(codeDir));
}

std::string mavenFrameworkV3::getMorvaneFilePath() const {
  return codeDir_ + "/" + support::Sprintf("%s-%s.jar", kJavaEngineAsset, engine_.Max());
}

// Maven is checked before anything is fetched, and Range runs before jarName because the name
// carries the newest version. The jar lands in codeDir_, while the POM files and the fat-jar build
// use dir.
support::error mavenFrameworkV3::Setup(const support::Context& ctx, const std::string& dir) {
  QVX_TRY(validateMavenVersion(ctx, deps_.runner, deps_.logger));

  QVX_TRY(engine_.Range(ctx));
  const std::string jarName = support::Sprintf("%s-%s.jar", kJavaEngineAsset, engine_.Max());
  QVX_TRY(engine_.DownloadIfNotExists(ctx, engine::EngineURL(global::JavaRunnerV2DownloadLink, deps_.cfg.Env, jarName),
                                      getMorvaneFilePath()));

  const std::string javaFolder = dir + "/" + std::string(global::WorkDirName) + "/java";
  const std::string profilePom = javaFolder + "/qv-pom.xml";
  QVX_TRY(addFatjarProfileToPom(dir + "/pom.xml", profilePom));
  // An assembly descriptor that cannot be written ends Setup before the fat-jar build.
  if (auto err = addAssemblyXML(dir)) {
    deps_.logger.Debugf("error in  creating assembly xml: %+v", err);
    return err;
  }
  return jar_.createFatjar(ctx, dir, profilePom);
}

// The jar paths come from jar_ and go as one comma-joined argument. The parse result goes to
// output.json in the engine folder named after the framework.
support::Result<execute::Command> mavenFrameworkV3::GetDiscoveryCommandAndArgs(const support::Context&) {
  QVX_TRY_ASSIGN(std::vector<std::string> jars, jar_.getJarPaths());
  const std::string folder = testdiscoverer::EngineFolder(codeDir_, deps_.yamlConfig.Framework.Name);
  return execute::Command{
      execute::Program{.path = "java",
                       .args = {"-jar", getMorvaneFilePath(), "-parse", "--output-file=" + folder + "/output.json",
                                "--project-dir=" + codeDir_, "--jar-file=" + support::Join(jars, ",")}}};
}

support::Result<testdiscoverer::Env> mavenFrameworkV3::GetEnv(const support::Context& ctx, const std::string& dir) {
  QVX_TRY(engine_.Range(ctx));
  // The scan never fetches the engine; without it java could only fail, and
  // the missing scan file would hide why.
  const std::string engine = getMorvaneFilePath();
  if (!fileutils::FileExists(engine)) {
    return support::Errorf(
        "the Java engine %s is not in the project folder, where a discovery with a maven framework puts it: run "
        "/v1/discover first",
        engine);
  }
  const std::string folder = codeDir_ + "/" + std::string(global::WorkDirName) + "/java";
  QVX_TRY(fileutils::CreateIfNotExists(folder, true));
  // A scan that fails must not leave an earlier answer to be read as its own.
  const std::string envPath = folder + "/env.json";
  std::error_code ec;
  std::filesystem::remove(support::Utf8Path(envPath), ec);
  if (ec) return support::Errorf("cannot remove the earlier scan %s: %s", envPath, ec.message());

  const std::vector<std::string> args{
      "-jar", getMorvaneFilePath(), "-scan", "--output-file", envPath, "--project-dir", codeDir_, "-s", "-e"};
  deps_.logger.Debugf("command: %v, args: %#v", "java", args);
  // The run's own error is not returned. Whether env.json now exists decides, so a scan that fails
  // after writing the file is still read.
  execute::RunResult run =
      deps_.runner.Run(ctx, {.command = execute::Program{.path = "java", .args = args}, .dir = dir});
  deps_.logger.Debugf("env Stdout: %s", run.out);
  deps_.logger.Debugf("env Stderr: %s", run.err);

  auto bytes = platform::ReadRegularFile(envPath, kMaxEnvBytes);
  if (!bytes.ok()) {
    // When the runner reported no error, the message says it exited with status 0, so the missing
    // file is the only clue.
    return support::Errorf("the environment scan wrote no %s (%s): %v", envPath,
                           run.error ? run.error.Error() : std::string("it exited with status 0"), bytes.err());
  }
  testdiscoverer::Env env;
  // It names what the user's project holds: refused, as the project would be, when not well-formed.
  QVX_TRY(support::FromUserJson(*bytes, env));
  return env;
}

}  // namespace quorvex::java
