// A downloaded execution engine as every engine builder keeps it: its
// version range, asked of the service once per builder, and the file,
// fetched (verified) only when no file of that name is there yet.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "foundation/downloads/downloader.h"
#include "foundation/lumber/logger.h"
#include "pipeline/core/version.h"
#include "support/context.h"
#include "support/result.h"
#include "foundation/config/fwd.h"
#include "pipeline/core/fwd.h"
#include "foundation/execute/fwd.h"
#include "foundation/httpclient/fwd.h"
#include "jobfile/models/fwd.h"
#include "foundation/terminal/fwd.h"

namespace quorvex::engine {

// What the builders that fetch runners and engines borrow; each must outlive
// them. They read and write the job model.
struct BuilderDeps {
  models::ZentrailYamlConfig& yamlConfig;
  const config::Config& cfg;  // Env, the target directory
  lumber::Logger& logger;
  const terminal::TerminalHelper& th;
  core::AssetVersionManager& assetManager;
  const httpclient::ClientFactory& clients;
  execute::ProgramRunner& runner;
  downloads::Downloader& downloader;  // verified downloads only
  // How long Maven may take to print its effective settings.
  std::chrono::milliseconds settingsLimit{std::chrono::seconds(30)};
};

class EngineAsset {
 public:
  struct Deps {
    core::AssetVersionManager& assetManager;
    downloads::Downloader& downloader;
    lumber::Logger& logger;
    // The level of the "Asset version" line, and what the download's
    // failures call the engine.
    lumber::Level rangeLevel = lumber::Level::Debug;
    downloads::Payload payload = downloads::Payload::Files;
  };
  // `name` is the asset the service ranges ("morvane-java", or the engine
  // build's name); `label` the name its missing range is reported under.
  EngineAsset(Deps deps, std::string name, std::string label);

  // The range, asked once. A range without a maximum is "version not found
  // for asset: <label>"; a maximum that is not a version is refused too, as
  // it would name the file and the download.
  support::Result<core::Version> Range(const support::Context& ctx);
  // The range's maximum once Range has succeeded; empty before.
  std::string Max() const { return version_ ? version_->Max : ""; }

  // Fetches `url` to `path` unless a file is already there.
  support::error DownloadIfNotExists(const support::Context& ctx, const std::string& url, const std::string& path);

 private:
  Deps deps_;
  std::string name_;
  std::string label_;
  std::optional<core::Version> version_;
};

// The base of an engine download link (an endpoint table entry of the run's
// environment) and a file name, joined by one "/".
std::string EngineURL(std::string_view table, const std::string& env, const std::string& fileName);

}  // namespace quorvex::engine
