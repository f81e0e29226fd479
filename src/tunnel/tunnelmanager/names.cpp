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
#include "support/strings.h"
#include "tunnel/tunnelmanager/tunnelmanager.h"

namespace quorvex::tunnelmanager {
namespace {

// How much of a value of the answer an error quotes.
constexpr size_t kMaxShownAnswer = 200;

// A value of the answer as JSON, cut short and with its control characters
// escaped, to be quoted in an error.
std::string Shown(const support::Value& value) {
  std::string text = support::ToJson(value);
  if (text.size() > kMaxShownAnswer) text = text.substr(0, kMaxShownAnswer) + "...";
  return support::EscapeControlCharacters(text);
}

}  // namespace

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
  // Only a 2xx answer lists the running tunnels. Any other is a refusal,
  // whatever its body holds: it gives at most its message.
  support::Value running;
  if (answer.Status < 200 || answer.Status > 299) {
    std::string text = support::Sprintf("The tunnel server answered status %d", answer.Status);
    if (!support::FromServiceJson(answer.Body, running) && running.IsMap()) {
      if (const support::Value* message = running.Find("message"); message && message->IsString()) {
        text = support::EscapeControlCharacters(message->AsString());
      }
    }
    return errs::ErrTunnelResp(text);
  }
  if (auto err = support::FromServiceJson(answer.Body, running)) {
    errs::Err coded = errs::ErrJSONUnmarshal(err);
    coded.Extras = {"error unmarshalling tunnel server response"};
    return coded;
  }
  // Null is the server's word for an account without running tunnels.
  if (running.IsList() || running.IsNull()) {
    std::set<std::string, std::less<>> up;
    size_t at = 0;
    for (const auto& tunnel : running.AsList()) {
      // An element that names no tunnel is an answer of another shape: taken
      // as no tunnel, a broken answer would pass for one that lists them.
      const support::Value* name = tunnel.IsMap() ? tunnel.Find("tunnel_name") : nullptr;
      if (!name || !name->IsString()) {
        return errs::ErrTunnelResp(
            support::Sprintf("Element %d of the answer has no text tunnel_name: %s", at, Shown(tunnel)));
      }
      up.insert(name->AsString());
      ++at;
    }
    for (const auto& name : names) {
      if (!up.contains(name)) return errs::ErrTunRun(support::Sprintf("tunnel with name: %s not found running", name));
    }
    return nullptr;
  }
  if (running.IsMap()) {
    // The refusal's own words, shown as sent and obeyed by no console.
    const support::Value* message = running.Find("message");
    std::string text;
    if (message) text = message->IsString() ? message->AsString() : message->String();
    return errs::ErrTunnelResp(support::EscapeControlCharacters(text));
  }
  // A number, a text or a boolean says nothing about the tunnels: a check
  // that passed on it would report a failure as success.
  return errs::ErrTunnelResp(support::Sprintf("The answer was %s", Shown(running)));
}

}  // namespace quorvex::tunnelmanager
