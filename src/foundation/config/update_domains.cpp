// The on-premises rewrite of the service endpoint tables.

#include <memory>

#include "foundation/config/config.h"
#include "foundation/global/global.h"
#include "foundation/httpclient/url.h"
#include "foundation/lumber/logger.h"
#include "platform/network.h"
#include "support/format.h"
#include "support/host_port.h"

namespace quorvex::config {

using support::error;
using support::Errorf;

namespace {

// What GetDomainParts gives: prefix is the first label with any leading "api-" removed, domain is
// the remaining labels joined by dots; prefix is empty when the host has just two labels.
struct DomainParts {
  std::string prefix;
  std::string domain;
};

// "api-acme.corp.example" -> {"acme", "corp.example"}; "corp.example" ->
// {"", "corp.example"}; a single label is not a domain.
support::Result<DomainParts> GetDomainParts(std::string host) {
  // Kept so that an error names the host exactly as given, trailing dot included.
  const std::string original = host;
  // Only one trailing dot of a fully qualified name is dropped, so "corp.example." still counts as
  // two labels.
  if (!host.empty() && host.back() == '.') host.pop_back();
  std::vector<std::string> labels;
  size_t start = 0;
  // Splits at every dot and keeps empty labels: "a..b" gives three labels, and "" gives one empty
  // label, which the check below refuses.
  while (true) {
    auto dot = host.find('.', start);
    labels.push_back(host.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  // A single label such as "localhost" cannot be split into a prefix and a domain.
  if (labels.size() < 2) return Errorf("invalid host: %s", original);
  if (labels.size() == 2) return DomainParts{"", host};
  std::string prefix = labels[0];
  if (prefix.starts_with("api-")) prefix = prefix.substr(4);
  std::string domain;
  // Rejoins labels 1 to the end: "api-acme.corp.example" gives prefix "acme" and domain
  // "corp.example".
  for (size_t i = 1; i < labels.size(); ++i) domain += (i > 1 ? "." : "") + labels[i];
  return DomainParts{prefix, domain};
}

}  // namespace

// Does nothing and succeeds when OnPremHost is empty. Otherwise it repoints the endpoint tables of
// `env` at the on-premises host and sets global::IsOnPrem and OnPremHostSet; on any earlier error
// return, no table or flag has been changed.
error Config::UpdateDomains(const std::string& env, lumber::Logger& logger,
                            const platform::HostResolver& resolver) const {
  // Resolve returns an error, and nothing when the name resolves, so a false result below means
  // the host exists.
  auto resolve = [&resolver](const std::string& host) { return resolver.Resolve(host); };
  if (OnPremHost.empty()) return nullptr;

  std::string hostPort = OnPremHost;
  // With a scheme, the text is parsed as a URL and only its host and port are kept; a parse error
  // is returned as is, and a URL with no host is an invalid host.
  if (OnPremHost.find("://") != std::string::npos) {
    QVX_TRY_ASSIGN(auto url, httpclient::ParseURL(OnPremHost));
    hostPort = url.HostPort();
    if (hostPort.empty()) return Errorf("invalid host: %s", OnPremHost);
  }
  // Only the host name is resolved and split into domain parts; a port stays
  // in the service URLs.
  const std::string hostName = support::SplitHostPort(hostPort).first;

  // An unresolvable host stops the update before any table changes.
  if (auto err = resolve(hostName)) {
    logger.Debugf("Not Found host %s, error %v", hostName, err);
    return err;
  }

  // If the name has too few labels, the dashboard and auth lookups are skipped; the service
  // endpoints below are still rewritten.
  if (auto parts = GetDomainParts(hostName); parts.ok()) {
    // "api-acme.corp.example" gives "acme-dashboard.corp.example"; with two labels the prefix is
    // empty and the name starts with "-dashboard.".
    const std::string dashboard = support::Sprintf("%s-dashboard.%s", parts->prefix, parts->domain);
    if (!resolve(dashboard)) {
      logger.Debugf("Found dashboard host %s", dashboard);
      global::SetEndpoint(global::FRONTEND_HOST, env, "https://" + dashboard);
    } else {
      logger.Debugf("Not Found dashboard host %s using default", dashboard);
      // When the dashboard table has no entry for env either, the frontend entry is left as it
      // was.
      if (auto fallback = global::Endpoint(global::DASHBOARD_HOST, env)) {
        global::SetEndpoint(global::FRONTEND_HOST, env, *fallback);
      }
    }
    const std::string auth = support::Sprintf("%s-auth.%s", parts->prefix, parts->domain);
    if (!resolve(auth)) {
      logger.Debugf("Found auth host %s", auth);
      global::SetEndpoint(global::KRVA_HOST, env, "https://" + auth);
    } else {
      // The auth endpoint keeps its current entry.
      logger.Debugf("Not Found auth host %s", auth);
    }
  }

  const std::pair<std::string_view, const char*> services[] = {
      {global::RECEPTION_HOST, "https://%s/reception"},       {global::DISPATCHER_HOST, "https://%s/dispatcher"},
      {global::SENTINEL_HOST, "https://%s/sentinel"},         {global::LOGISTICS_HOST, "https://%s/logistics"},
      {global::ORCHESTRATOR_HOST, "https://%s/orchestrator"},
  };
  for (const auto& [table, tmpl] : services) global::SetEndpoint(table, env, support::Sprintf(tmpl, hostPort));

  global::IsOnPrem = true;
  global::OnPremHostSet = true;
  return nullptr;
}

}  // namespace quorvex::config
