#include "packaging/assetmanager/assetmanager.h"

#include "foundation/config/config.h"
#include "foundation/errs/errs.h"
#include "foundation/global/global.h"
#include "foundation/httpclient/url.h"
#include "foundation/lumber/logger.h"
#include "support/format.h"
#include "support/semver.h"
#include "support/strings.h"

namespace quorvex::assetmanager {

using support::Result;

Result<core::Version> assetManager::GetAssetVersion(const support::Context& ctx, const std::string& name) {
  const config::Config& cfg = deps_.cfg;
  auto base = global::Endpoint(global::SENTINEL_HOST, cfg.Env);
  if (!base) return support::error(errs::ErrInvalidEnv);

  auto parsed = httpclient::ParseURL(*base);
  if (!parsed.ok()) return support::error(errs::ErrHostNotURL(global::SENTINEL_HOST, *base, parsed.err()));

  httpclient::Request req;
  req.method = "GET";
  req.url = parsed->String() + "/v1.0/asset-version/" + httpclient::PathSegment(name);
  req.basicAuth = httpclient::BasicAuth{cfg.User, cfg.Key};
  req.ctx = ctx;

  auto resp = deps_.clients.RetriableClient(deps_.timeout).Do(req);
  if (!resp.ok()) {
    // A body cut off after the answer came is one that does not decode.
    if (httpclient::CutOffStatus(resp.err()) > 0) return support::error(errs::ErrJSONDecode(resp.err()));
    return support::error(errs::ErrHTTPHost(global::SENTINEL_HOST, *base, cfg.Env, resp.err()));
  }

  // Only a 200 answer is read as the version record: any other is named by
  // its status, whatever its body holds.
  switch (resp->status) {
    case 200: break;
    case 401: return support::error(errs::ErrHTTPResp(401, {"Invalid user/key credentials"}));
    default:
      return support::error(errs::ErrHTTPResp(resp->status, {support::Sprintf("Failed to get %s version", name)}));
  }
  // A bound that does not read as a version is kept: the check of a version
  // against the range finds it not valid, and nothing puts it into a URL.
  core::Version version;
  if (auto err = support::FromServiceJson(resp->body, version)) return support::error(errs::ErrJSONDecode(err));
  return version;
}

Result<bool> assetManager::IsVersionValid(const core::Version& version, const std::string& current, bool checkMin) {
  // The order of the reads decides which error comes back: current, max, min.
  auto cur = support::ParseSemver(current);
  if (!cur.ok()) {
    deps_.logger.Debugf("failed to validate current version %v", cur.err());
    return cur.err();
  }
  auto max = support::ParseSemver(version.Max);
  if (!max.ok()) {
    deps_.logger.Debugf("failed to validate max version %v", max.err());
    return max.err();
  }
  if (!checkMin) return *cur >= *max;

  auto min = support::ParseSemver(version.Min);
  if (!min.ok()) {
    deps_.logger.Debugf("failed to validate min version %v", min.err());
    return min.err();
  }
  return *min <= *cur && *cur <= *max;
}

}  // namespace quorvex::assetmanager
