// The client of the service's project API: a project looked up by ID or by
// name and type on the sentinel service, and created on the logistics
// service. Stateless: every call reads the settings afresh and makes its own
// request.
#pragma once

#include "pipeline/core/project_manager.h"
#include "foundation/config/fwd.h"
#include "foundation/lumber/fwd.h"
#include "foundation/requests/fwd.h"

namespace quorvex::projectmanager {

// The failures of a lookup, as the service's answer decides them. The
// capitalised not-found text is the service's own 404; the lower-case one is
// an answer that names another project than the one asked for.
inline constexpr std::string_view kBadRequest = "unable to fetch Project details, bad request";
inline constexpr std::string_view kNoAccess =
    "you do not have access to this Project, please connect with your Admin or Onboarding Team";
inline constexpr std::string_view kNotFound =
    "The given Project name and ID do not exist, please connect with your Admin or Onboarding Team";
inline constexpr std::string_view kMismatch =
    "the given Project name and ID do not exist, please connect with your Admin or Onboarding Team";

class projectManager final : public core::ProjectManager {
 public:
  // What the manager borrows; each must outlive it.
  struct Deps {
    const config::Config& cfg;  // Env, User, Key, read at each call
    lumber::Logger& logger;
    requests::Requester& requester;
  };
  explicit projectManager(Deps deps) : deps_(deps) {}

  // POST <LOGISTICS_HOST>/v1.0/project with the details as JSON. A failed
  // call comes back as it is; the reply is decoded only after a 2xx answer.
  support::Result<models::ProjectReponse> CreateProject(const support::Context& ctx,
                                                        const models::ProjectDetails& details) override;

  // GET <SENTINEL_HOST>/v1.0/project/<id>, or, without an ID,
  // /v1.0/project/dummy-project-id?name=<name>&type=<type>. The reply must
  // name the project asked for (the ID and, when given, the name; never the
  // type).
  core::ProjectLookup GetProject(const support::Context& ctx, const std::string& id, const std::string& name,
                                 const models::ProjectType& type) override;

 private:
  Deps deps_;
};

// The manager over the given settings, logger and requester.
projectManager NewProjectManager(projectManager::Deps deps);

}  // namespace quorvex::projectmanager
