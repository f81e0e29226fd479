// Stand-ins for the parts of a run that this build does not have yet. Each
// is harmless: no git record is gathered or uploaded, the notification is
// not sent, no data.json groups are built, and the network scan and the
// discovery helper's download fail with "<what> is not available in this
// build".
// Replace each with the real manager in the run step when it lands.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "pipeline/core/data_json_manager.h"
#include "pipeline/core/fennick_manager.h"
#include "pipeline/core/git_info_manager.h"
#include "pipeline/core/network_scanner.h"
#include "pipeline/core/notifier.h"

namespace quorvex::lumber {
class Logger;
}

namespace quorvex::cmd {

// The error of a part that this build does not have.
support::error NotAvailable(const std::string& what);

class NoNetworkScan final : public core::NetworkScanner {
 public:
  std::map<std::string, models::NetworkScanInfo> GetHostsToScan() override { return {}; }
  support::error Scan(const support::Context&, const std::map<std::string, models::NetworkScanInfo>&) override;
};

// Takes the discovery helper as the job file names it: no download, the
// command unchanged.
class UnmanagedFennick final : public core::FennickManager {
 public:
  support::error UpdateFennick(const support::Context&) override;
  support::Result<std::string> FennickCommandBuilder(const support::Context& ctx,
                                                     const models::ZentrailYamlConfig& model) override;
  errs::Err DownloadFennick(const std::map<std::string, std::map<std::string, std::string>>&,
                            const support::Context&) override;
  support::Result<core::Version> FetchFennickLatestVersion(const support::Context&) override;
};

}  // namespace quorvex::cmd
