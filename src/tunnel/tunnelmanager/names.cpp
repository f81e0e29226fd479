// The check of tunnels that the user runs elsewhere, by name, with the
// tunnel server.
#include <set>

#include "foundation/config/config.h"
#include "foundation/errs/errs.h"
#include "foundation/global/global.h"
#include "foundation/httpclient/url.h"
#include "foundation/lumber/logger.h"
#include "foundation/requests/requests.h"
#include "jobfile/models/zentrail_yaml_config.h"
#include "support/format.h"
#include "support/json_codec.h"
#include "tunnel/tunnelmanager/tunnelmanager.h"

namespace quorvex::tunnelmanager {

support::error TunnelManager::ValidateTunnelNames(const std::vector<std::string>& names,
                                                  const models::ZentrailYamlConfig& jobModel) {
  const std::string& env = deps_.cfg.Env;
  const std::string base = global::Endpoint(global::TUNNEL_HOST, env).value_or("");
  const std::string url = base + "/v1.0/org/tunnels";
  if (auto parsed = httpclient::ParseURL(url); !parsed.ok()) return errs::ErrHTTPReq(parsed.err().Error());

  // A fresh context: the check also runs while the run is being set up.
  auto answer =
      deps_.requester.SendAPIRequest(support::Context::Background(), "GET", url, "", {}, jobModel.User, jobModel.Key);
  if (answer.Status == 0) {
    deps_.logger.Errorf("error in fetching tunnel details: %v", answer.Err);
    return errs::ErrHTTPHost("TUNNEL_SERVER_HOST", httpclient::RedactURL(base), env, answer.Err,
                             {"error fetching data from tunnel server"});
  }
  // The body is read whatever the status: a refusal carries its message.
  support::Value running;
  if (auto err = support::FromJson(answer.Body, running)) {
    errs::Err coded = errs::ErrJSONUnmarshal(err);
    coded.Extras = {"error unmarshalling tunnel server response"};
    return coded;
  }
  // Null is the server's word for an account without running tunnels.
  if (running.IsList() || running.IsNull()) {
    std::set<std::string, std::less<>> up;
    for (const auto& tunnel : running.AsList()) {
      // Entries without a text name name no tunnel.
      const support::Value* name = tunnel.IsMap() ? tunnel.Find("tunnel_name") : nullptr;
      if (name && name->IsString()) up.insert(name->AsString());
    }
    for (const auto& name : names) {
      if (!up.contains(name)) return errs::ErrTunRun(support::Sprintf("tunnel with name: %s not found running", name));
    }
    return nullptr;
  }
  if (running.IsMap()) {
    const support::Value* message = running.Find("message");
    std::string text;
    if (message) text = message->IsString() ? message->AsString() : message->String();
    return errs::ErrTunnelResp(text);
  }
  // A number, a text or a boolean says nothing about the tunnels.
  return nullptr;
}

}  // namespace quorvex::tunnelmanager
