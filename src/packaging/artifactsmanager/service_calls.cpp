/*
 * Builds a per-download Service from the sentinel and logistics bases of the run's environment and
 * a retrying client, then sends GETs and builds host errors through it. Make must succeed first.
 * Get and HostError read the settings through the pointer Make stores, so the Config given to Make
 * has to outlive the Service.
 */
#include "packaging/artifactsmanager/service_calls.h"

#include "foundation/config/config.h"
#include "foundation/errs/errs.h"
#include "foundation/global/global.h"

namespace quorvex::artifactsmanager {

support::Result<Service> Service::Make(const support::Context& ctx, const config::Config& cfg,
                                       const httpclient::ClientFactory& clients, std::chrono::milliseconds timeout) {
  auto sentinel = global::Endpoint(global::SENTINEL_HOST, cfg.Env);
  auto logistics = global::Endpoint(global::LOGISTICS_HOST, cfg.Env);
  // If either host has no base for cfg.Env, nothing is built, so a made Service always has both
  // bases.
  if (!sentinel || !logistics) return support::error(errs::ErrInvalidEnv);
  Service service;
  service.ctx = ctx;
  service.cfg = &cfg;
  service.client = clients.RetriableClient(timeout);
  service.sentinel = *sentinel;
  service.logistics = *logistics;
  return service;
}

support::Result<httpclient::Response> Service::Get(const std::string& url) const {
  httpclient::Request req;
  req.method = "GET";
  req.url = url;
  req.basicAuth = httpclient::BasicAuth{cfg->User, cfg->Key};
  req.ctx = ctx;
  return client.Do(req);
}

support::error Service::HostError(std::string_view table, const std::string& base, const support::error& cause,
                                  std::vector<std::string> extras) const {
  return errs::ErrHTTPHost(table, base, cfg->Env, cause, std::move(extras));
}

}  // namespace quorvex::artifactsmanager
