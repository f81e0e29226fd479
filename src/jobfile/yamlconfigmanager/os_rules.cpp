/*
 * Checks the operating-system names of a parsed job model. fetchOS branches on IsPointZero. The
 * point-zero path compares `runson`, or else the matrix's "os" list, with win, mac and linux only.
 * The other path accepts a built-in name or one the service lists, and otherwise resolves a
 * `${matrix.key}` reference in `runson` to the matrix list it names and checks each entry there.
 * Every refusal goes through logAndReturnError, which returns an ERR::YML::VAL error naming the
 * field ("runson" or "matrix").
 */
#include "jobfile/yamlconfigmanager/os_rules.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>

#include "foundation/config/config.h"
#include "foundation/errs/errs.h"
#include "foundation/global/platform_os_versions.h"
#include "foundation/lumber/logger.h"
#include "foundation/requests/requests.h"
#include "jobfile/yamlconfigmanager/rule_texts.h"
#include "support/format.h"
#include "support/strings.h"

namespace quorvex::yamlconfigmanager {
namespace {

// Compared exactly: "Win11" is not one of them.
constexpr std::array<std::string_view, 10> kBuiltInNames = {
    "mac", "mac-latest", "mac-ventura", "mac13", "win10", "win11", "win", "linux", "ios", "android",
};
// Point-zero jobs accept only these three, compared exactly, so "mac13" or "Linux" are refused
// there even though the first is built-in elsewhere.
constexpr std::array<std::string_view, 3> kPointZeroNames = {"win", "mac", "linux"};

template <size_t N>
bool Contains(const std::array<std::string_view, N>& names, std::string_view name) {
  // A case-sensitive linear search.
  return std::find(names.begin(), names.end(), name) != names.end();
}

const std::vector<std::string>& MatrixOS(const models::ZentrailYamlConfig& model) {
  // A reference is returned, so a static empty list stands in when the matrix has no "os" key; an
  // empty list then passes validateOSList with nothing to check.
  static const std::vector<std::string> kNone;
  auto os = model.Matrix.find("os");
  return os == model.Matrix.end() ? kNone : os->second;
}

}  // namespace

support::Result<std::vector<std::string>> getSupportedOsVersions(const support::Context& ctx, const config::Config& cfg,
                                                                 requests::Requester& requester) {
  auto base = global::Endpoint(global::SENTINEL_HOST, cfg.Env);
  // Without a sentinel host for the configured environment no request is made.
  if (!base) return support::error(errs::ErrInvalidEnv);
  QVX_TRY_ASSIGN(const auto body,
                 requester.FetchAPIResponseWithBasicAuth(ctx, *base, global::OSVersionsPath, cfg.User, cfg.Key));
  auto answer = global::DecodePlatformOSVersions(body);
  if (!answer.ok()) return support::error(errs::ErrJSONDecode(support::Errorf(texts::kOSDecodeFailed, answer.err())));
  std::vector<std::string> names;
  if (answer->Data) {
    // The platforms' lists are appended in the order the map iterates; a name listed under two
    // platforms appears twice, which the membership test below does not mind.
    for (const auto& [platform, systems] : answer->Data->PlatformToOSCompatibility) {
      names.insert(names.end(), systems.begin(), systems.end());
    }
  }
  return names;
}

support::error OSRules::fetchOS(const support::Context& ctx, const models::ZentrailYamlConfig& model) {
  // The point-zero path never calls the service, so its checks make no requests.
  if (model.IsPointZero()) return validatePointZeroConfig(model);
  return validateNonPointZeroConfig(ctx, model);
}

support::error OSRules::validatePointZeroConfig(const models::ZentrailYamlConfig& model) {
  // A non-empty `runson` decides alone; the matrix is not looked at then.
  if (!model.Runson.empty()) {
    if (!Contains(kPointZeroNames, model.Runson)) return logAndReturnError("runson", model.Runson);
    return nullptr;
  }
  return validateOSList(MatrixOS(model));
}

support::error OSRules::validateOSList(const std::vector<std::string>& names) {
  for (const auto& name : names) {
    if (!Contains(kPointZeroNames, name)) return logAndReturnError("matrix", name);
  }
  return nullptr;
}

support::error OSRules::validateNonPointZeroConfig(const support::Context& ctx,
                                                   const models::ZentrailYamlConfig& model) {
  const std::string& runson = model.Runson;
  // An empty `runson` passes without any look at the matrix, unlike the point-zero path.
  if (runson.empty()) return nullptr;
  // The plain name is tried first, so a "$" text reaches the reference parse only after a built-in
  // check and one request to the service have failed.
  if (validateOS(ctx, runson)) return nullptr;
  if (runson.starts_with("$")) return validateMatrixReference(ctx, model, runson);
  return logAndReturnError("runson", runson);
}

support::error OSRules::validateMatrixReference(const support::Context& ctx, const models::ZentrailYamlConfig& model,
                                                const std::string& runson) {
  // The lazy capture, followed by `\s*`, drops trailing spaces, so "${ matrix.os }" yields "os";
  // the pattern is static and compiled once.
  static const RE2 kReference(R"(\${\s*matrix\.(.*?)\s*})");
  std::vector<std::string> keys;
  re2::StringPiece rest(runson);
  std::string key;
  while (RE2::FindAndConsume(&rest, kReference, &key)) keys.push_back(key);
  if (keys.size() != 1) return logAndReturnError("runson", runson);
  auto list = model.Matrix.find(keys.front());
  if (list == model.Matrix.end()) return logAndReturnError("runson", runson);
  return validateOSListV2(ctx, list->second);
}

support::error OSRules::validateOSListV2(const support::Context& ctx, const std::vector<std::string>& names) {
  for (const auto& name : names) {
    // Each name outside the built-in list makes its own request: three custom names ask the
    // service three times.
    if (!validateOS(ctx, name)) return logAndReturnError("matrix", name);
  }
  return nullptr;
}

bool OSRules::validateOS(const support::Context& ctx, const std::string& name) {
  return Contains(kBuiltInNames, name) || isValidOsGiven(ctx, name);
}

bool OSRules::isValidOsGiven(const support::Context& ctx, const std::string& name) {
  auto names = getSupportedOsVersions(ctx, cfg_, requester_);
  if (!names.ok()) {
    logger_.Warnf(texts::kOSFetchFailed, names.err());
    return false;
  }
  // The service's names compare case-insensitively, unlike the built-in list: "Win11" fails the
  // built-in check but passes when the service lists "win11".
  const std::string wanted = support::ToLower(name);
  return std::any_of(names->begin(), names->end(),
                     [&](const std::string& listed) { return support::ToLower(listed) == wanted; });
}

support::error OSRules::logAndReturnError(std::string_view where, std::string_view name) {
  // The rule text goes through lumber::RecordsOnly, the refused value only at debug level, and the
  // caller gets the kInvalidOS text filled with the field name.
  lumber::RecordsOnly(logger_).Errorf("%s", errs::ErrYmlVal(support::Sprintf(texts::kOSListed, where)).Error());
  logger_.Debugf(texts::kOSValue, name);
  return errs::ErrYmlVal(support::Sprintf(texts::kInvalidOS, where));
}

}  // namespace quorvex::yamlconfigmanager
