/*
 * Fetches the service's list of enabled feature names and adds them to one process-wide set.
 * GetFeatureFlags builds the URL from the endpoint for the configured environment, sends the GET,
 * and turns a 404 into ErrResourceNotFound. On success it hands the body to DecodeFeatureFlags,
 * which reads it through the schema below into FlagsResponse. Every EnabledFeaturesSet object
 * shares one static store, and Add and Has each hold that store's mutex.
 */
#include "foundation/featureflags/featureflags.h"

#include "foundation/config/config.h"
#include "foundation/errs/errs.h"
#include "foundation/global/global.h"
#include "foundation/requests/requests.h"
#include "support/json_codec.h"

namespace quorvex::featureflags {

namespace {

// The service's answer.
struct FlagsResponse {
  std::string Status;
  std::vector<Feature> Data;
};

}  // namespace
}  // namespace quorvex::featureflags

namespace quorvex::support::schema {

template <>
struct RecordSchema<featureflags::FlagsResponse> {
  static std::string_view Name() { return "FlagsResponse"; }
  static std::span<const FieldDesc> Fields() {
    using featureflags::FlagsResponse;
    // Maps the answer's "status" and "data" keys to the struct's fields for the JSON decoder.
    static constexpr FieldDesc kFields[] = {
        JsonField<&FlagsResponse::Status>("status"),
        JsonField<&FlagsResponse::Data>("data"),
    };
    return kFields;
  }
};

}  // namespace quorvex::support::schema

namespace quorvex::featureflags {

EnabledFeaturesSet::Store& EnabledFeaturesSet::TheStore() {
  static Store store;
  return store;
}

// This object has no state of its own: Add and Has on any instance reach the same store.
EnabledFeaturesSet EnabledFeatures;

void EnabledFeaturesSet::Add(const Feature& name) {
  std::lock_guard lock(TheStore().mu);
  TheStore().names.insert(name);
}

bool EnabledFeaturesSet::Has(std::string_view name) const {
  std::lock_guard lock(TheStore().mu);
  // The set's transparent comparator lets a string_view be looked up without building a string.
  return TheStore().names.find(name) != TheStore().names.end();
}

support::error GetFeatureFlags(const support::Context& ctx, const config::Config& cfg, requests::Requester& requester) {
  auto base = global::Endpoint(global::SENTINEL_HOST, cfg.Env);
  if (!base) return errs::ErrInvalidEnv;
  const std::string url = *base + "/v1.0/featureflags";
  requests::APIResponse resp = requester.SendAPIRequest(ctx, "GET", url, "", {}, cfg.User, cfg.Key);
  if (resp.Err) {
    // The status is checked only when the response carries an error.
    if (resp.Status == 404) return errs::ErrResourceNotFound;
    return resp.Err;
  }

  // The names join the set only when the whole answer reads.
  QVX_TRY_ASSIGN(const std::vector<Feature> names, DecodeFeatureFlags(resp.Body));
  // A name already in the set is left as it is.
  for (const auto& name : names) EnabledFeatures.Add(name);
  return nullptr;
}

support::Result<std::vector<Feature>> DecodeFeatureFlags(std::string_view body) {
  FlagsResponse answer;
  QVX_TRY(support::FromServiceJson(body, answer));
  return std::move(answer.Data);
}

}  // namespace quorvex::featureflags
