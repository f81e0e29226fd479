/*
 * Sends a run's git record: Summary hands off to the gitclient Summary with the manager's borrowed
 * parts, and UploadGitInfo first uploads the diff as a file through a storage client chosen for
 * its link, then posts the rest of the record to the sentinel service.
 */
#include "packaging/gitclient/gitinfomanager.h"

#include "foundation/config/config.h"
#include "foundation/errs/errs.h"
#include "foundation/global/global.h"
#include "foundation/httpclient/client.h"
#include "foundation/httpclient/url.h"
#include "foundation/lumber/logger.h"
#include "packaging/gitclient/summary.h"
#include "pipeline/core/storage.h"
#include "platform/temp_folder.h"
#include "platform/write_file.h"

namespace quorvex::gitclient {

namespace {

// The diff holds the project's code: only its owner may read it.
constexpr unsigned kDiffMode = 0600;

}  // namespace

std::optional<core::GitInfo> gitInfoManager::Summary(const support::Context& ctx) {
  return gitclient::Summary(ctx, {.cfg = deps_.cfg, .logger = deps_.logger, .env = deps_.env, .runner = deps_.runner});
}

support::error gitInfoManager::UploadGitInfo(const support::Context& ctx, const std::string& jobID,
                                             const core::GitInfo& info, const std::string& diffLink) {
  const config::Config& cfg = deps_.cfg;
  {
    // A private folder of this upload, removed with the file when it goes.
    QVX_TRY_ASSIGN(platform::TempFolder folder, platform::TempFolder::Make("quorvex-git-"));
    const std::string diffPath = folder.path() + "/" + std::string(kDiffFileName);
    QVX_TRY(platform::WriteFileNoFollow(diffPath, info.Diff, kDiffMode));
    // The storage provider is picked from the link itself.
    auto store = deps_.storage.NewStorageClient(core::StorageProviderForLink(diffLink));
    QVX_TRY(store->Upload(ctx, diffPath, diffLink));
  }

  // An unset endpoint falls back to an empty base; a base that does not parse is reported with the
  // host's name.
  const std::string base = global::Endpoint(global::SENTINEL_HOST, cfg.Env).value_or("");
  auto parsed = httpclient::ParseURL(base);
  if (!parsed.ok()) return errs::ErrHostNotURL(global::SENTINEL_HOST, base, parsed.err());

  // The diff travelled as a file.
  core::GitInfo record = info;
  record.Diff.clear();

  httpclient::Request req;
  req.method = "POST";
  req.url = parsed->String() + "/v1.0/job/" + httpclient::PathSegment(jobID) + "/gitinfo";
  req.headers = {{"Content-Type", "application/json"}};
  req.body = core::MarshalGitInfo(record);
  req.basicAuth = httpclient::BasicAuth{cfg.User, cfg.Key};
  req.ctx = ctx;
  // The retrying client is built for each call with the per-attempt timeout from Deps.
  auto resp = deps_.clients.RetriableClient(deps_.timeout).Do(req);
  if (!resp.ok()) {
    return errs::ErrHTTPHost(global::SENTINEL_HOST, base, cfg.Env, resp.err());
  }
  // Any status but 200, even another 2xx, is a failure; the response body goes only to the debug
  // log.
  if (resp->status != 200) {
    deps_.logger.Debugf("error saving git_info on Quorvex systems. Status: %+v, Response: %+v", resp->status,
                        resp->body);
    return errs::ErrHTTPResp(resp->status);
  }
  return nullptr;
}

}  // namespace quorvex::gitclient
