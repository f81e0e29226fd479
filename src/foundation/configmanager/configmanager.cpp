/*
 * Logs the account in and applies its organization's preferences. Update calls authenticateUser,
 * which POSTs the user name and key as JSON to the auth host of cfg.Env and decodes a User. On
 * success the org id and role go into the config record, and updatePreference GETs that org's
 * preferences, stores them in preference_ and has updateGlobalVars write their non-empty hosts and
 * switches into the global tables. The RecordSchema specializations give the JSON name of each
 * record field, and the encoding and decoding calls here go by them. A failed login ends Update
 * with its error; a failed preference fetch is only warned about.
 */
#include "foundation/configmanager/configmanager.h"

#include <string_view>

#include "foundation/config/config.h"
#include "foundation/errs/errs.h"
#include "foundation/global/global.h"
#include "foundation/lumber/logger.h"
#include "foundation/requests/requests.h"
#include "support/json_codec.h"

namespace quorvex::support::schema {

// The service spells these names with a capital first letter ("Id", "Name").
template <>
struct RecordSchema<configmanager::Organization> {
  static std::string_view Name() { return "Organization"; }
  static std::span<const FieldDesc> Fields() {
    using configmanager::Organization;
    static constexpr FieldDesc kFields[] = {
        JsonField<&Organization::ID>("Id"),
        JsonField<&Organization::Name>("Name"),
    };
    return kFields;
  }
};

// "organization" holds the nested Organization record, whose ID Update passes on as the org id.
template <>
struct RecordSchema<configmanager::User> {
  static std::string_view Name() { return "User"; }
  static std::span<const FieldDesc> Fields() {
    using configmanager::User;
    static constexpr FieldDesc kFields[] = {
        JsonField<&User::ID>("Id"),
        JsonField<&User::Name>("Name"),
        JsonField<&User::Email>("Email"),
        JsonField<&User::Org>("organization"),
        JsonField<&User::OrgRole>("organization_role"),
    };
    return kFields;
  }
};

template <>
struct RecordSchema<configmanager::DifferentialUpload> {
  static std::string_view Name() { return "DifferentialUpload"; }
  static std::span<const FieldDesc> Fields() {
    using configmanager::DifferentialUpload;
    static constexpr FieldDesc kFields[] = {
        JsonField<&DifferentialUpload::Enabled>("enabled"),
        JsonField<&DifferentialUpload::TTLHours>("ttlHours"),
        JsonField<&DifferentialUpload::ForcedDisabled>("forcedDisabled"),
    };
    return kFields;
  }
};

template <>
struct RecordSchema<configmanager::OrgPreferences> {
  static std::string_view Name() { return "OrgPreferences"; }
  static std::span<const FieldDesc> Fields() {
    using configmanager::OrgPreferences;
    // The names mix the service's upper-case and camel-case styles and are kept exactly as they
    // appear.
    static constexpr FieldDesc kFields[] = {
        JsonField<&OrgPreferences::SentinelHost>("SENTINEL_HOST"),
        JsonField<&OrgPreferences::DispatcherHost>("DISPATCHER_HOST"),
        JsonField<&OrgPreferences::ReceptionHost>("RECEPTION_HOST"),
        JsonField<&OrgPreferences::FrontendHost>("FRONTEND_HOST"),
        JsonField<&OrgPreferences::OrchestratorHost>("ORCHESTRATOR_HOST"),
        JsonField<&OrgPreferences::LogisticsHost>("LOGISTICS_HOST"),
        JsonField<&OrgPreferences::XKQHost>("XKQ_HOST"),
        JsonField<&OrgPreferences::GlobalTimeout>("GLOBAL_TIMEOUT"),
        JsonField<&OrgPreferences::TestSuiteTimeout>("TEST_SUITE_TIMEOUT"),
        JsonField<&OrgPreferences::TestSuiteStepTimeout>("TEST_SUITE_STEP_TIMEOUT"),
        JsonField<&OrgPreferences::OnPremEnabled>("quorvexOnPremEnabled"),
        JsonField<&OrgPreferences::TestsPerTunnel>("TESTS_PER_TUNNEL"),
        JsonField<&OrgPreferences::TunnelMaxSSHConnections>("TUNNEL_MAX_SSH_CONNECTIONS"),
        JsonField<&OrgPreferences::DifferentialUpload>("differentialUpload"),
        JsonField<&OrgPreferences::MobileDC>("mobileDC"),
        JsonField<&OrgPreferences::StorageHost>("STORAGE_HOST"),
    };
    return kFields;
  }
};

}  // namespace quorvex::support::schema

namespace quorvex::configmanager {
namespace {

// The login body: the account's credentials, nothing else.
struct AuthRequestBody {
  // The credentials are sent only as the login body; the schema below names them "username" and
  // "token".
  std::string Username;   // "username"
  std::string AccessKey;  // "token"
};

}  // namespace
}  // namespace quorvex::configmanager

namespace quorvex::support::schema {

template <>
struct RecordSchema<configmanager::AuthRequestBody> {
  static std::string_view Name() { return "AuthRequestBody"; }
  static std::span<const FieldDesc> Fields() {
    using configmanager::AuthRequestBody;
    static constexpr FieldDesc kFields[] = {
        JsonField<&AuthRequestBody::Username>("username"),
        JsonField<&AuthRequestBody::AccessKey>("token"),
    };
    return kFields;
  }
};

}  // namespace quorvex::support::schema

namespace quorvex::configmanager {

support::error ConfigManager::Update(const support::Context& ctx) {
  auto user = authenticateUser(ctx);
  if (!user.ok()) {
    // The run ends with this error and shows it as it ends: the log keeps
    // this line, the console does not show the failure twice.
    lumber::RecordsOnly(deps_.logger).Errorf("%v - error in authenticating user.", user.err());
    return user.err();
  }
  // The org id is stored as decimal text.
  deps_.cfg.SetLogin(std::to_string(user->Org.ID), user->OrgRole);
  // A preference failure is only logged as a warning: Update still succeeds, and the endpoints and
  // preference_ keep what they held.
  if (auto err = updatePreference(ctx, user->Org.ID)) {
    deps_.logger.Warnf("%s - Error finding the configuration/preferences for the user.", err);
  }
  return nullptr;
}

support::Result<User> ConfigManager::authenticateUser(const support::Context& ctx) {
  const config::Config& cfg = deps_.cfg;
  // An env with no auth entry leaves base empty, so the URL is only the path.
  const std::string base = global::Endpoint(global::KRVA_HOST, cfg.Env).value_or("");

  httpclient::Request req;
  req.method = "POST";
  req.url = base + "/api/user/token/auth";
  req.body = support::ToJson(AuthRequestBody{cfg.User, cfg.Key});
  req.ctx = ctx;

  // Goes through the retrying client with deps_.timeout.
  auto resp = deps_.clients.RetriableClient(deps_.timeout).Do(req);
  if (!resp.ok()) {
    // A response cut off partway counts as a read error; any other transport failure names the
    // auth host, base and env.
    if (httpclient::CutOffStatus(resp.err()) > 0) return support::error(errs::ErrIoRead(resp.err()));
    return support::error(errs::ErrHTTPHost(global::KRVA_HOST, base, cfg.Env, resp.err()));
  }
  // A refused key says so, as every other request of the account does.
  if (resp->status == 401) return support::error(errs::ErrHTTPResp(401, {"Invalid user/key credentials"}));
  if (resp->status < 200 || resp->status > 299) return support::error(errs::ErrHTTPResp(resp->status));

  auto user = DecodeUser(resp->body);
  if (!user.ok()) return support::error(errs::ErrJSONUnmarshal(user.err()));
  return user;
}

support::error ConfigManager::updatePreference(const support::Context& ctx, int64_t orgID) {
  const config::Config& cfg = deps_.cfg;
  const std::string base = global::Endpoint(global::KRVA_HOST, cfg.Env).value_or("");
  const std::string url = base + "/api/org_preferences/" + std::to_string(orgID);

  requests::APIResponse resp = deps_.requester.SendAPIRequest(ctx, "GET", url, "", {}, cfg.User, cfg.Key);
  // Status 0 means no response arrived, and the error is reported against the host. The cut-off
  // check comes next, so a reply that did arrive but was cut short becomes a read error.
  if (resp.Status == 0) {
    return errs::ErrHTTPHost(global::KRVA_HOST, base, cfg.Env, resp.Err);
  }
  if (httpclient::CutOffStatus(resp.Err) > 0) return errs::ErrIoRead(resp.Err);
  if (resp.Status < 200 || resp.Status > 299) return errs::ErrHTTPResp(resp.Status);

  auto fetched = DecodePreferences(resp.Body);
  if (!fetched.ok()) return errs::ErrJSONUnmarshal(fetched.err());
  // preference_ is replaced only after a successful decode, so a failed fetch keeps the earlier
  // preferences.
  preference_ = std::move(*fetched);
  updateGlobalVars();
  return nullptr;
}

void ConfigManager::updateGlobalVars() const {
  const OrgPreferences& p = preference_;
  const std::pair<std::string_view, const std::string*> hosts[] = {
      {global::SENTINEL_HOST, &p.SentinelHost},
      {global::DISPATCHER_HOST, &p.DispatcherHost},
      {global::RECEPTION_HOST, &p.ReceptionHost},
      {global::FRONTEND_HOST, &p.FrontendHost},
      {global::ORCHESTRATOR_HOST, &p.OrchestratorHost},
      {global::LOGISTICS_HOST, &p.LogisticsHost},
      {global::XKQ_HOST, &p.XKQHost},
  };
  for (const auto& [table, host] : hosts) {
    // A host that the preferences leave empty keeps the current entries of its table.
    if (!host->empty()) global::ReplaceEveryEndpoint(table, *host);
  }
  // OnPremEnabled can only turn on-prem mode on, never off.
  if (p.OnPremEnabled) global::IsOnPrem = true;
  // A missing mobileDC reads as enabled, and only an explicit false turns it off.
  global::MobileDCEnabled = p.MobileDC.value_or(true);
  if (!p.StorageHost.empty()) global::ReplaceEveryEndpoint(global::STORAGE_HOST, p.StorageHost);
}

support::Result<User> DecodeUser(std::string_view body) {
  User user;
  QVX_TRY(support::FromServiceJson(body, user));
  return user;
}

support::Result<OrgPreferences> DecodePreferences(std::string_view body) {
  OrgPreferences preferences;
  QVX_TRY(support::FromServiceJson(body, preferences));
  return preferences;
}

}  // namespace quorvex::configmanager
