// The test type that the project's own files or set-up commands give away:
// a Playwright project names its framework in its manifests or installs it
// in a pre command.
#include <re2/re2.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>

#include "foundation/errs/errs.h"
#include "foundation/lumber/logger.h"
#include "jobfile/yamlconfigmanager/yaml_config_manager.h"
#include "support/utf8_path.h"

namespace quorvex::yamlconfigmanager {

namespace {

namespace fs = std::filesystem;

// The manifests looked into, besides every solution file.
constexpr std::array<std::string_view, 7> kManifestNames = {
    "requirements.txt", "requirement.txt", "package.json", "yarn.lock", "build.gradle", "build.xml", "pom.xml",
};

// The extension as the name's last dot begins it; a name that is only an
// extension (".sln") has one too.
bool HasExtension(std::string_view name, std::string_view ext) {
  const size_t dot = name.rfind('.');
  return dot != std::string_view::npos && name.substr(dot) == ext;
}

bool IsManifest(std::string_view name) {
  if (HasExtension(name, ".sln")) return true;
  for (auto candidate : kManifestNames) {
    if (name == candidate) return true;
  }
  return false;
}

support::error NotDetected() {
  return support::error(errs::ErrTestTypeNotDetected);
}

// Whether the file's text matches, read piece by piece so that a lock file
// of any size costs little memory. Each piece is searched together with the
// tail of the one before, which is longer than any match of the pattern, so
// a match across two pieces is found too.
support::Result<bool> FileMatches(const std::string& path, const RE2& pattern) {
  constexpr size_t kPiece = 64 * 1024;
  constexpr size_t kTail = 64;
  std::ifstream in(support::Utf8Path(path), std::ios::binary);
  if (!in) return support::New("open " + path);
  std::string window;
  std::array<char, kPiece> buffer;
  while (in) {
    in.read(buffer.data(), buffer.size());
    const auto n = static_cast<size_t>(in.gcount());
    if (n == 0) break;
    window.append(buffer.data(), n);
    if (RE2::PartialMatch(window, pattern)) return true;
    if (window.size() > kTail) window.erase(0, window.size() - kTail);
  }
  if (in.bad()) return support::New("read " + path);
  return false;
}

}  // namespace

support::Result<std::string> YamlConfigManager::detectTestType(const models::ZentrailYamlConfig& model) {
  auto dir = cfg_.GetTargetDirectory();
  if (!dir.ok()) return NotDetected();
  std::error_code ec;
  fs::directory_iterator entries(support::Utf8Path(*dir), ec);
  if (ec) return NotDetected();
  logger_.Debugf("Autodetecting test type in files of path : %s", *dir);

  static const RE2 pattern("(?i)playwright");
  std::string detectedFile;
  for (; entries != fs::directory_iterator(); entries.increment(ec)) {
    const fs::directory_entry& entry = *entries;
    // A link is not followed: only the project's own regular files count.
    std::error_code statErr;
    const fs::file_status status = entry.symlink_status(statErr);
    if (statErr || !fs::is_regular_file(status)) continue;
    const std::string name = entry.path().filename().string();
    if (!IsManifest(name)) continue;
    const std::string path = (support::Utf8Path(*dir) / support::Utf8Path(name)).string();
    auto matches = FileMatches(path, pattern);
    if (!matches.ok()) return NotDetected();
    if (*matches) {
      detectedFile = path;
      break;
    }
  }
  if (ec) return NotDetected();

  std::string detectedCommand;
  for (const auto& command : model.PreDirectives.Commands) {
    if (RE2::PartialMatch(command, pattern)) {
      detectedCommand = command;
      break;
    }
  }
  if (detectedFile.empty() && detectedCommand.empty()) return std::string();
  logger_.Debugf("File in which test type is detected - %s", detectedFile);
  logger_.Debugf("Pre command in which test type is detected - %s", detectedCommand);
  return std::string("playwright");
}

}  // namespace quorvex::yamlconfigmanager
