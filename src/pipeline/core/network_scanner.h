// The network scan as the pipeline holds it: probes of the service's hosts
// run in scan mode instead of a job.
#pragma once

#include <map>
#include <string>

#include "jobfile/models/service_records.h"
#include "support/context.h"
#include "support/error.h"

namespace quorvex::core {

class NetworkScanner {
 public:
  virtual ~NetworkScanner() = default;

  virtual std::map<std::string, models::NetworkScanInfo> GetHostsToScan() = 0;
  virtual support::error Scan(const support::Context& ctx,
                              const std::map<std::string, models::NetworkScanInfo>& probes) = 0;
};

}  // namespace quorvex::core
