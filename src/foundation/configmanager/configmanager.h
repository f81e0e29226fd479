// The login and the organisation's preferences. Before a run builds its
// managers the account logs in to the user-management service (required: a
// failure ends the run) and the preferences of its organisation are fetched
// (optional: a failure is only a warning). Preferences may point the service
// tables at the organisation's own hosts in every environment and switch the
// on-premises and mobile data-centre modes; the rest of them reach the
// job-file loader through Preference().
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/configmanager/org_preferences.h"
#include "foundation/httpclient/client.h"
#include "support/context.h"
#include "support/error.h"
#include "support/result.h"
#include "foundation/config/fwd.h"
#include "foundation/lumber/fwd.h"
#include "foundation/requests/fwd.h"

namespace quorvex::configmanager {

struct User;

// The login answer, or the decoding failure.
support::Result<User> DecodeUser(std::string_view body);
// The organisation's preferences, or the decoding failure.
support::Result<OrgPreferences> DecodePreferences(std::string_view body);

// The organisation of the login answer.
struct Organization {
  int64_t ID = 0;    // "Id"
  std::string Name;  // "Name"
};

// The login answer; only the organisation's ID and the role are used.
struct User {
  int64_t ID = 0;       // "Id"
  std::string Name;     // "Name"
  std::string Email;    // "Email"
  Organization Org;     // "organization", may be absent
  std::string OrgRole;  // "organization_role", may be absent
};

class ConfigManager {
 public:
  // What the manager borrows; each must outlive it.
  struct Deps {
    // Env, User and Key are read; the login's OrgID and OrgRole are written
    // into it (SetLogin), the one write after the record is settled.
    config::Config& cfg;
    lumber::Logger& logger;
    const httpclient::ClientFactory& clients;                     // the login
    requests::Requester& requester;                               // the preferences
    std::chrono::milliseconds timeout{std::chrono::seconds(60)};  // per attempt of the login
  };
  explicit ConfigManager(Deps deps) : deps_(deps) {}

  // The login, then the preferences. A failed login is logged and returned;
  // a failed preference fetch is logged as a warning and leaves the
  // preferences, tables and switches as they were. Both requests end early
  // when `ctx` ends.
  support::error Update(const support::Context& ctx);

  // Zero until a fetch succeeded; unchanged afterwards.
  const OrgPreferences& Preference() const { return preference_; }

 private:
  // POST <KRVA_HOST>/api/user/token/auth with the credentials in the JSON
  // body and nothing else: no basic authentication, no content type.
  support::Result<User> authenticateUser(const support::Context& ctx);
  // GET <KRVA_HOST>/api/org_preferences/<orgID> with basic authentication;
  // on success the preferences are kept and applied.
  support::error updatePreference(const support::Context& ctx, int64_t orgID);
  // Applies the kept preferences to the endpoint tables and switches.
  void updateGlobalVars() const;

  Deps deps_;
  OrgPreferences preference_;
};

}  // namespace quorvex::configmanager
