#include "packaging/xkqmanager/xkqmanager.h"

#include "foundation/config/config.h"
#include "foundation/global/global.h"
#include "foundation/httpclient/client.h"
#include "foundation/lumber/logger.h"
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
  // The notification is sent once: any answer means the service has it.
  auto resp = deps_.clients.RetriableClient(deps_.timeout).Do(req);
  // Nothing of the run depends on it: the log keeps the failure, the console
  // is left to the job.
  lumber::RecordsOnly log(deps_.logger);
  if (!resp.ok()) {
    log.Warnf("Unable to send the job-created notification: %v", resp.err());
  } else if (resp->status < 200 || resp->status > 299) {
    log.Warnf("The job-created notification was refused: status %s", resp->statusText);
  }
}

}  // namespace quorvex::xkqmanager
