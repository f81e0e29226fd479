/*
 * Keeps an engine's version range, cached in version_ after the first successful lookup, and
 * fetches the engine file only when nothing is at its path. Max, and every file name built from
 * it, stays empty until Range succeeds. EngineURL joins an endpoint table entry and a file name
 * for those fetches.
 */
#include "discovery/frameworks/engine/engine_asset.h"

#include <filesystem>

#include "foundation/downloads/downloader.h"
#include "foundation/errs/errs.h"
#include "foundation/fileutils/fileutils.h"
#include "foundation/global/global.h"
#include "foundation/httpclient/url.h"
#include "foundation/lumber/logger.h"
#include "pipeline/core/version_manager.h"
#include "support/format.h"
#include "support/semver.h"
#include "support/utf8_path.h"

namespace quorvex::engine {

EngineAsset::EngineAsset(Deps deps, std::string name, std::string label)
    : deps_(deps), name_(std::move(name)), label_(std::move(label)) {}

support::Result<core::Version> EngineAsset::Range(const support::Context& ctx) {
  // Failed lookups are not cached, so a later call asks the asset manager again.
  if (version_) return *version_;
  QVX_TRY_ASSIGN(core::Version range, deps_.assetManager.GetAssetVersion(ctx, name_));
  if (range.Max.empty()) return support::Errorf("version not found for asset: %s", label_);
  if (!support::ParseSemver(range.Max).ok()) {
    return errs::New("ERR::VER::NTFND",
                     support::Sprintf("Version not found. %q of asset %s is not a version", range.Max, label_));
  }
  deps_.logger.Log(deps_.rangeLevel, support::Sprintf("Asset version: %s", range.String()),
                   std::source_location::current());
  version_ = range;
  return range;
}

support::error EngineAsset::DownloadIfNotExists(const support::Context& ctx, const std::string& url,
                                                const std::string& path) {
  auto exists = fileutils::CheckIfExists(path);
  // A failing existence check is returned before any folder is made or any download is started.
  if (!exists.ok()) {
    deps_.logger.Infof("File already exists: %s", exists.err().Error());
    return exists.err();
  }
  if (*exists) return nullptr;
  deps_.logger.Infof("Downloading %s", httpclient::RedactURL(url));
  deps_.logger.Infof("filePath: %s", path);
  QVX_TRY(fileutils::CreateIfNotExists(support::Utf8Path(path).parent_path().string(), true));
  return deps_.downloader.Download(ctx, url, path, deps_.payload);
}

std::string EngineURL(std::string_view table, const std::string& env, const std::string& fileName) {
  std::string base = global::Endpoint(table, env).value_or("");
  while (base.ends_with('/')) base.pop_back();
  return base + "/" + httpclient::PathSegment(fileName);
}

}  // namespace quorvex::engine
