/*
 * Runs the server's project work through the analysis client and the framework engines. Test
 * discovery takes a per-project file lock in the work folder, then sets the framework builder up,
 * asks it for its discovery command and hands that command to the discoverer, all under a time
 * limit. Finding the environment goes straight to the Maven engine with a bare job.
 */
#include "analyzer/client/client.h"
#include "discovery/frameworks/frameworks.h"
#include "discovery/frameworks/java/maven_engine.h"
#include "discovery/testdiscoverer/engine_discovery.h"
#include "foundation/fileutils/fileutils.h"
#include "foundation/global/global.h"
#include "platform/file_lock.h"
#include "support/duration.h"
#include "tunnel/server/server.h"

namespace quorvex::server {

support::Result<analysis::Result> ProjectAnalyzer::AnalyzePrerequisite(const support::Context& ctx,
                                                                       const config::Config& cfg,
                                                                       const std::string& dir,
                                                                       analysis::Result& partial) {
  // Passes this server's logger, clients and runner along with the given config; `partial` is
  // handed on as it is.
  return client::AnalyzePrerequisite(
      {.cfg = cfg, .logger = deps_.logger, .clients = deps_.clients, .runner = deps_.runner}, ctx, dir, partial);
}

support::Result<testdiscoverer::DiscoveryRespV3> BuiltInEngines::DiscoverTests(const support::Context& ctx,
                                                                               models::ZentrailYamlConfig& job,
                                                                               const std::string& codeDir) {
  // The engines rewrite the project's work folder, its POM copy and the
  // documents at its root: a second discovery of the project waits.
  const std::string work = codeDir + "/" + std::string(global::WorkDirName);
  QVX_TRY(fileutils::CreateIfNotExists(work, true));
  QVX_TRY_ASSIGN(platform::FileLock lock, platform::FileLock::Acquire(work + "/discovery.lock", ctx));
  // A hung engine or build is ended at the limit, with every program it
  // started, and the lock goes with this scope.
  auto [limited, stop] = support::WithTimeout(ctx, deps_.discoveryLimit);
  auto found = Discover(limited, job, codeDir);
  // The error is reworded as a timeout only when the limit ran out while the caller's own context
  // had not ended; a caller's cancellation or an engine's own failure passes through unchanged.
  if (!found.ok() && limited.Done() && !ctx.Done()) {
    return support::Errorf("the discovery did not end within %s and was stopped: %w",
                           support::FormatDuration(deps_.discoveryLimit), found.err());
  }
  return found;
}

support::Result<testdiscoverer::DiscoveryRespV3> BuiltInEngines::Discover(const support::Context& ctx,
                                                                          models::ZentrailYamlConfig& job,
                                                                          const std::string& codeDir) {
  QVX_TRY_ASSIGN(auto builder, deps_.factory.GetFrameworkBuilder(job, deps_.terminal, codeDir));
  const frameworks::framework::Deps& kit = deps_.factory.kit();
  auto discoverer = testdiscoverer::NewTestDiscovererV3(
      {.cfg = kit.cfg, .logger = kit.logger, .th = deps_.terminal, .runner = kit.runner, .codeDir = codeDir});
  // The builder is set up before its discovery command is asked for, and both run under the given
  // context, which is the limited one when called from DiscoverTests.
  QVX_TRY(builder->Setup(ctx, codeDir));
  QVX_TRY_ASSIGN(execute::Command command, builder->GetDiscoveryCommandAndArgs(ctx));
  return discoverer->DiscoverWithFramework(ctx, job, command);
}

support::Result<testdiscoverer::Env> BuiltInEngines::FindEnv(const support::Context& ctx, const std::string& codeDir) {
  // The scan asks only the engine's name of the job file.
  models::ZentrailYamlConfig job;
  job.Version = "0.3";
  job.Framework.Name = "maven-testng";
  return deps_.factory.MavenEngine(job, deps_.terminal, codeDir)->GetEnv(ctx, codeDir);
}

}  // namespace quorvex::server
