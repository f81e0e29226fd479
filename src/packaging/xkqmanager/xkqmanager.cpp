#include "packaging/xkqmanager/xkqmanager.h"

#include "foundation/config/config.h"
#include "foundation/global/global.h"
#include "foundation/httpclient/client.h"
#include "support/json_codec.h"

namespace quorvex::xkqmanager {

void XkqManager::SendXkqEvent(const support::Context& ctx, const std::map<std::string, std::string>& event) {
  const config::Config& cfg = deps_.cfg;
  const std::string base = global::Endpoint(global::ORCHESTRATOR_HOST, cfg.Env).value_or("");
  httpclient::Request req;
  req.method = "POST";
  req.url = base + "/v1.0/xkq/event";
  req.headers = {{"Content-Type", "application/json"}};
  req.body = support::ToJson(event);  // a map's members come out in byte order of their names
  req.basicAuth = httpclient::BasicAuth{cfg.User, cfg.Key};
  req.ctx = ctx;
  req.idempotent = false;
  (void)deps_.clients.RetriableClient(deps_.timeout).Do(req);
}

}  // namespace quorvex::xkqmanager
