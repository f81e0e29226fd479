#include "packaging/projectmanager/projectmanager.h"

#include "foundation/config/config.h"
#include "foundation/global/global.h"
#include "foundation/httpclient/client.h"
#include "foundation/httpclient/url.h"
#include "foundation/requests/requests.h"
#include "jobfile/models/schema.h"

namespace quorvex::projectmanager {
namespace {

// The base URL of a service table for the environment; an environment
// without an entry gives an empty base, and the call then fails as a call
// that got no answer.
std::string Base(std::string_view table, const std::string& env) {
  return global::Endpoint(table, env).value_or("");
}

core::ProjectLookup Failed(int status, support::error err) {
  return {.reply = std::nullopt, .status = status, .err = std::move(err)};
}

}  // namespace

core::ProjectLookup projectManager::GetProject(const support::Context& ctx, const std::string& id,
                                               const std::string& name, const models::ProjectType& type) {
  const config::Config& cfg = deps_.cfg;
  std::string url = Base(global::SENTINEL_HOST, cfg.Env) + "/v1.0/project";
  requests::QueryParams query;
  if (!id.empty()) {
    url += "/" + httpclient::PathSegment(id);
  } else {
    url += "/dummy-project-id";
    query = {{"name", name}, {"type", type}};
  }

  requests::APIResponse resp = deps_.requester.SendAPIRequest(ctx, "GET", url, "", query, cfg.User, cfg.Key);
  // A call that got no answer has nothing to decode: its own failure says
  // more than a decoder's complaint about an empty body.
  if (resp.Status == 0 && resp.Err) return Failed(0, resp.Err);
  if (resp.Err) {
    switch (resp.Status) {
      case 400: return Failed(400, support::New(std::string(kBadRequest)));
      case 401:
      case 403: return Failed(resp.Status, support::New(std::string(kNoAccess)));
      case 404: return Failed(404, support::New(std::string(kNotFound)));
      // Any other failing status: the request's own "non-20x status code"
      // error. Its body is no project record, whatever it holds.
      default: return Failed(resp.Status, resp.Err);
    }
  }

  models::ProjectReponse reply;
  if (auto err = support::FromServiceJson(resp.Body, reply)) return Failed(resp.Status, err);
  if (!id.empty() && reply.Data.ID != id) return Failed(resp.Status, support::New(std::string(kMismatch)));
  if (!name.empty() && reply.Data.Name != name) return Failed(resp.Status, support::New(std::string(kMismatch)));
  return {.reply = std::move(reply), .status = resp.Status, .err = nullptr};
}

support::Result<models::ProjectReponse> projectManager::CreateProject(const support::Context& ctx,
                                                                      const models::ProjectDetails& details) {
  const config::Config& cfg = deps_.cfg;
  const std::string body = support::ToJson(details);
  const std::string url = Base(global::LOGISTICS_HOST, cfg.Env) + "/v1.0/project";
  requests::APIResponse resp = deps_.requester.SendAPIRequest(ctx, "POST", url, body, {}, cfg.User, cfg.Key);
  if (resp.Err && httpclient::RequestMayHaveActed(resp.Err)) {
    return support::Wrap(httpclient::NotSentAgain(resp.Err, "The project request", "the project may have been made") +
                             " " + resp.Err.Error(),
                         resp.Err);
  }
  if (resp.Err) return resp.Err;

  models::ProjectReponse reply;
  QVX_TRY(support::FromServiceJson(resp.Body, reply));
  return reply;
}

projectManager NewProjectManager(projectManager::Deps deps) {
  return projectManager(deps);
}

}  // namespace quorvex::projectmanager
