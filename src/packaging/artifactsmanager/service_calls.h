// One download's view of the service: the sentinel and logistics bases of the
// run's environment, the retrying client, and GETs with the account's basic
// authentication.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/httpclient/client.h"
#include "support/context.h"
#include "support/result.h"
#include "foundation/config/fwd.h"

namespace quorvex::artifactsmanager {

struct Service {
  static support::Result<Service> Make(const support::Context& ctx, const config::Config& cfg,
                                       const httpclient::ClientFactory& clients, std::chrono::milliseconds timeout);

  // GET with the account's basic authentication; the answer whatever its
  // status, or the transfer's failure.
  support::Result<httpclient::Response> Get(const std::string& url) const;

  // "ERR:HTTP:HOST" naming the table, its base and the environment.
  support::error HostError(std::string_view table, const std::string& base, const support::error& cause,
                           std::vector<std::string> extras) const;

  support::Context ctx;
  const config::Config* cfg = nullptr;
  httpclient::Client client;
  std::string sentinel;
  std::string logistics;
};

}  // namespace quorvex::artifactsmanager
