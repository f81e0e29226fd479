// What the Java, NuGet, Cypress and WebdriverIO builder tests hand the
// builders: a fixed version range per asset, a downloader that serves files
// from memory, and small zip archives made on the spot.
#pragma once

#include <zip.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/written_text.h"
#include "foundation/downloads/downloader.h"
#include "foundation/errs/errs.h"
#include "pipeline/core/version_manager.h"
#include "support/semver.h"

namespace quorvex::testing {

inline core::Version Range(std::string min, std::string max) {
  core::Version range;
  range.Min = std::move(min);
  range.Max = std::move(max);
  return range;
}

inline void WriteAll(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The code of the first coded error along the chain; empty for none.
inline std::string CodeOf(const support::error& err) {
  const errs::Err* coded = errs::AsErr(err);
  return coded ? coded->Code : "";
}

class FixedAssets final : public core::AssetVersionManager {
 public:
  std::map<std::string, core::Version> ranges;
  std::vector<std::string> asked;

  support::Result<core::Version> GetAssetVersion(const support::Context&, const std::string& name) override {
    asked.push_back(name);
    auto found = ranges.find(name);
    if (found == ranges.end()) return support::New("no range for " + name);
    return found->second;
  }
  support::Result<bool> IsVersionValid(const core::Version& version, const std::string& current,
                                       bool checkMin) override {
    QVX_TRY_ASSIGN(auto cur, support::ParseSemver(current));
    QVX_TRY_ASSIGN(auto max, support::ParseSemver(version.Max));
    if (!checkMin) return cur >= max;
    QVX_TRY_ASSIGN(auto min, support::ParseSemver(version.Min));
    return min <= cur && cur <= max;
  }
};

// Serves `files` by URL; any other URL fails as a refused download does,
// leaving nothing behind.
class MemoryDownloader final : public downloads::Downloader {
 public:
  std::map<std::string, std::string> files;
  std::vector<std::string> urls;

  std::vector<downloads::Payload> payloads;

  support::error Download(const support::Context&, const std::string& url, const std::string& destination,
                          downloads::Payload payload) override {
    payloads.push_back(payload);
    urls.push_back(url);
    auto found = files.find(url);
    if (found == files.end()) return errs::New("ERR::BIN::DOWN", "refused: " + url);
    std::filesystem::create_directories(std::filesystem::path(destination).parent_path());
    std::ofstream(destination, std::ios::binary) << found->second;
    return nullptr;
  }
};

// A zip archive of the given entries; a name ending in "/" is a folder.
inline std::string ZipOf(const std::vector<std::pair<std::string, std::string>>& entries,
                         const std::filesystem::path& scratch) {
  const std::string path = (scratch / "made.zip").string();
  std::filesystem::remove(path);
  int code = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  for (const auto& [name, content] : entries) {
    if (name.ends_with('/')) {
      zip_dir_add(zip, name.c_str(), ZIP_FL_ENC_UTF_8);
      continue;
    }
    zip_source_t* source = zip_source_buffer(zip, content.data(), content.size(), 0);
    zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
  }
  zip_close(zip);
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace quorvex::testing
