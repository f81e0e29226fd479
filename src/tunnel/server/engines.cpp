#include "analyzer/client/client.h"
#include "tunnel/server/server.h"

namespace quorvex::server {

support::Result<core::Result> ProjectAnalyzer::AnalyzePrerequisite(const support::Context& ctx,
                                                                   const config::Config& cfg, const std::string& dir,
                                                                   core::Result& partial) {
  return client::AnalyzePrerequisite(
      {.cfg = cfg, .logger = deps_.logger, .clients = deps_.clients, .runner = deps_.runner}, ctx, dir, partial);
}

support::Result<testdiscoverer::DiscoveryRespV3> BuiltInEngines::DiscoverTests(const support::Context& ctx,
                                                                               models::ZentrailYamlConfig& job,
                                                                               const std::string& codeDir) {
  QVX_TRY_ASSIGN(auto builder, deps_.factory.GetFrameworkBuilder(job, deps_.terminal, codeDir));
  QVX_TRY(builder->Setup(ctx, codeDir));
  QVX_TRY(builder->GetDiscoveryCommandAndArgs(ctx));
  return support::New("the engine discoverer is not available in this build");
}

support::Result<testdiscoverer::Env> BuiltInEngines::FindEnv(const support::Context&, const std::string&) {
  return support::New("the maven engine builder is not available in this build");
}

}  // namespace quorvex::server
