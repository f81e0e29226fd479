#include "analyzer/client/client.h"
#include "analyzer/core/client_logger.h"
#include "discovery/frameworks/frameworks.h"
#include "foundation/terminal/terminal_helper.h"
#include "packaging/assetmanager/assetmanager.h"
#include "tunnel/server/server.h"

namespace quorvex::server {

support::Result<core::Result> ProjectAnalyzer::AnalyzePrerequisite(const support::Context& ctx,
                                                                   const config::Config& cfg, const std::string& dir,
                                                                   core::Result& partial) {
  core::ClientLogger logger(deps_.logger);
  return client::AnalyzePrerequisite({.cfg = cfg, .logger = logger, .clients = deps_.clients}, ctx, dir, partial);
}

support::Result<testdiscoverer::DiscoveryRespV3> BuiltInEngines::DiscoverTests(const support::Context& ctx,
                                                                               models::ZentrailYamlConfig& job,
                                                                               const std::string& codeDir) {
  assetmanager::assetManager assets({.cfg = deps_.cfg, .logger = deps_.logger, .clients = deps_.clients});
  const terminal::TerminalHelper terminal = terminal::NewTerminalHelper(&deps_.logger);
  frameworks::framework factory(
      {.cfg = deps_.cfg, .logger = deps_.logger, .assetManager = assets, .clients = deps_.clients});
  auto builder = factory.GetFrameworkBuilder(job, terminal, codeDir);
  if (!builder.ok()) return builder.err();
  if (auto err = (*builder)->Setup(ctx, codeDir)) return err;
  auto command = (*builder)->GetDiscoveryCommandAndArgs(ctx);
  if (!command.ok()) return command.err();
  return support::New("the engine discoverer is not available in this build");
}

support::Result<testdiscoverer::Env> BuiltInEngines::FindEnv(const support::Context&, const std::string&) {
  return support::New("the maven engine builder is not available in this build");
}

}  // namespace quorvex::server
