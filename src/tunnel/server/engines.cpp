#include "analyzer/client/client.h"
#include "analyzer/core/client_logger.h"
#include "foundation/errs/errs.h"
#include "tunnel/server/server.h"

namespace quorvex::server {

support::Result<core::Result> ProjectAnalyzer::AnalyzePrerequisite(const support::Context& ctx,
                                                                   const config::Config& cfg, const std::string& dir,
                                                                   core::Result& partial) {
  core::ClientLogger logger(deps_.logger);
  return client::AnalyzePrerequisite({.cfg = cfg, .logger = logger, .clients = deps_.clients}, ctx, dir, partial);
}

support::Result<testdiscoverer::DiscoveryRespV3> BuiltInEngines::DiscoverTests(const support::Context&,
                                                                              models::ZentrailYamlConfig& job,
                                                                              const std::string&) {
  // No engine builder is part of this build yet: every framework name gets
  // the factory's answer for a name it does not know.
  return errs::ErrYmlVal("framework " + job.Framework.Name + " currently not supported");
}

support::Result<testdiscoverer::Env> BuiltInEngines::FindEnv(const support::Context&, const std::string&) {
  return support::New("the maven engine builder is not available in this build");
}

}  // namespace quorvex::server
