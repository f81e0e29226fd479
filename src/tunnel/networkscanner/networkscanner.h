// The network scan of `--scan`: instead of a job, a run checks from the
// user's network that the service's hosts answer and that some transport a
// tunnel needs gets through to the tunnel server, reports each host on the
// console and ends with a verdict.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/httpclient/client.h"
#include "pipeline/core/network_scanner.h"
#include "support/context.h"
#include "tunnel/tunnelprobe/tunnelprobe.h"
#include "foundation/config/fwd.h"
#include "foundation/lumber/fwd.h"
#include "foundation/terminal/fwd.h"

namespace quorvex::networkscanner {

class networkScanner final : public core::NetworkScanner {
 public:
  // What it borrows; each must outlive it. The waits are the product's
  // unless a test shortens them.
  struct Deps {
    const config::Config& cfg;
    const terminal::TerminalHelper& th;
    lumber::Logger& logger;
    const httpclient::ClientFactory& clients;
    // The transport probe's ports and waits.
    tunnelprobe::Params probe = {};
    // The whole scan's limit; zero: 120 s, or 2 s with the environment "test".
    std::chrono::milliseconds scanTimeout{0};
    // One host's request, its retry included.
    std::chrono::milliseconds requestTimeout{std::chrono::seconds(30)};
  };

  // The prober is built for the run's environment (see NewNetworkScanner).
  networkScanner(Deps deps, std::unique_ptr<tunnelprobe::NetworkScanner> prober);
  // Stops the probes of a scan that ended early and waits for them.
  ~networkScanner() override;
  networkScanner(const networkScanner&) = delete;
  networkScanner& operator=(const networkScanner&) = delete;

  // The six health probes of the environment's hosts.
  std::map<std::string, models::NetworkScanInfo> GetHostsToScan() override;
  // Probes every host at once and gives the verdict: nil, ErrNetworkScanFailed
  // or ErrNetworkScanTimedOut. Returns at once on the time-out or the end of
  // `ctx`; probes still running then are stopped and their results dropped.
  support::error Scan(const support::Context& ctx,
                      const std::map<std::string, models::NetworkScanInfo>& probes) override;

 private:
  struct State;
  support::error sendRequest(const support::Context& ctx, const std::string& url);
  void printAllowMessage(const std::vector<std::string>& failedHosts, bool tunnelFailed);
  void probe(const std::shared_ptr<State>& state, const support::Context& ctx, const std::string& key,
             const models::NetworkScanInfo& info);

  Deps deps_;
  std::unique_ptr<tunnelprobe::NetworkScanner> prober_;
  httpclient::Client client_;
  std::chrono::milliseconds scanTimeout_;
  support::CancelHandle stopProbes_;
  std::vector<std::thread> tasks_;
};

// The scanner of the run's environment. Its prober's environment is "zr-"
// and the run's ("dev" for "dev" and "test"); one that the tunnel library
// does not know is logged at fatal level and returned as the error that
// ends the run with exit status 1. The probe logs in with the settings'
// password and accepts the server keys they name.
support::Result<std::unique_ptr<networkScanner>> NewNetworkScanner(networkScanner::Deps deps);

}  // namespace quorvex::networkscanner
