/*
 * Provides the network scan and the discovery helper for a build that lacks them. The scan and the
 * helper's update, download and latest-version lookup each fail with a fixed error. Building the
 * discovery command is handed to the pass-through builder, so a command is still produced.
 */
#include "cmd/run_placeholders.h"

#include "foundation/lumber/logger.h"

namespace quorvex::cmd {

// Every unavailable operation shares this message form, for example "the network scan is not
// available in this build".
support::error NotAvailable(const std::string& what) {
  return support::New(what + " is not available in this build");
}

support::error NoNetworkScan::Scan(const support::Context&, const std::map<std::string, models::NetworkScanInfo>&) {
  return NotAvailable("the network scan");
}

support::error UnmanagedFennick::UpdateFennick(const support::Context&) {
  return NotAvailable("the discovery helper");
}

support::Result<std::string> UnmanagedFennick::FennickCommandBuilder(const support::Context& ctx,
                                                                     const models::ZentrailYamlConfig& model) {
  return yamlconfigmanager::PassThroughDiscoveryCommand().FennickCommandBuilder(ctx, model);
}

errs::Err UnmanagedFennick::DownloadFennick(const std::map<std::string, std::map<std::string, std::string>>&,
                                            const support::Context&) {
  // Download returns an `errs::Err` with a code and detail rather than a plain error, as its
  // declared return type requires.
  return errs::New("ERR::BIN::DOWN", "Unable to download dependency binary. ",
                   {"the discovery helper is not available in this build"});
}

support::Result<core::Version> UnmanagedFennick::FetchFennickLatestVersion(const support::Context&) {
  return NotAvailable("the discovery helper");
}

}  // namespace quorvex::cmd
