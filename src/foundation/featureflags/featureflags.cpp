#include "foundation/featureflags/featureflags.h"

#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "foundation/config/config.h"
#include "foundation/errs/errs.h"
#include "foundation/global/global.h"
#include "foundation/requests/requests.h"
#include "support/format.h"
#include "support/strings.h"

namespace quorvex::featureflags {

using support::EqualFold;
namespace {

struct Store {
  std::mutex mu;
  std::set<Feature, std::less<>> names;
};

Store& TheStore() {
  static Store store;
  return store;
}

}  // namespace

EnabledFeaturesSet EnabledFeatures;

void EnabledFeaturesSet::Add(const Feature& name) {
  std::lock_guard lock(TheStore().mu);
  TheStore().names.insert(name);
}

bool EnabledFeaturesSet::Has(std::string_view name) const {
  std::lock_guard lock(TheStore().mu);
  return TheStore().names.find(name) != TheStore().names.end();
}

std::vector<Feature> EnabledFeaturesSet::List() const {
  std::lock_guard lock(TheStore().mu);
  return {TheStore().names.begin(), TheStore().names.end()};
}

void EnabledFeaturesSet::Clear() {
  std::lock_guard lock(TheStore().mu);
  TheStore().names.clear();
}

support::error GetFeatureFlags(const support::Context& ctx, const config::Config& cfg) {
  auto base = global::Endpoint(global::SENTINEL_HOST, cfg.Env);
  if (!base) return errs::ErrInvalidEnv;
  const std::string url = *base + "/v1.0/featureflags";
  requests::APIResponse resp = requests::SendAPIRequest(ctx, "GET", url, "", {}, cfg.User, cfg.Key);
  if (resp.Err) {
    if (resp.Status == 404) return errs::ErrResourceNotFound;
    return resp.Err;
  }

  // {"status": text, "data": [names]}; both members may be absent, and they
  // are matched without regard to case.
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(resp.Body);
  } catch (const nlohmann::json::exception& e) {
    return support::New(e.what());
  }
  if (doc.is_null()) return nullptr;
  if (!doc.is_object()) return support::Errorf("json: cannot unmarshal %s into the feature-flag answer",
                                               std::string(doc.type_name()));
  const nlohmann::json* data = nullptr;
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    if (EqualFold(it.key(), "data")) data = &it.value();
    if (EqualFold(it.key(), "status") && !it.value().is_string() && !it.value().is_null())
      return support::New("json: cannot unmarshal the feature-flag status: not a text");
  }
  if (!data || data->is_null()) return nullptr;
  if (!data->is_array()) return support::New("json: cannot unmarshal the feature-flag data: not a list");
  std::vector<Feature> names;
  for (const auto& item : *data) {
    if (!item.is_string()) return support::New("json: cannot unmarshal the feature-flag data: not a list of texts");
    names.push_back(item.get<std::string>());
  }
  for (const auto& name : names) EnabledFeatures.Add(name);
  return nullptr;
}

}  // namespace quorvex::featureflags
