// Kept apart from Load so that readers of the record do not pull the
// command-line library into their link.
#include <filesystem>

#include "foundation/config/config.h"
#include "support/format.h"
#include "support/utf8_path.h"

namespace quorvex::config {

using support::Errorf;
using support::Result;

Result<std::string> Config::GetTargetDirectory() const {
  namespace fs = std::filesystem;
  if (!TargetDirectory.empty() && support::Utf8Path(TargetDirectory).is_absolute()) return TargetDirectory;
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return Errorf("getwd: %s", ec.message());
  if (TargetDirectory.empty()) return cwd.string();
  fs::path abs = (cwd / support::Utf8Path(TargetDirectory)).lexically_normal();
  // "dir/" names the folder itself: no separator at the end, except for a
  // root ("/", "C:\\").
  if (!abs.has_filename() && abs.has_relative_path()) abs = abs.parent_path();
  return abs.string();
}

void Config::ResolveTargetDirectory() {
  if (auto abs = GetTargetDirectory(); abs.ok()) TargetDirectory = std::move(*abs);
}

void Config::SetLogin(std::string orgID, std::string orgRole) {
  OrgID = std::move(orgID);
  OrgRole = std::move(orgRole);
}

}  // namespace quorvex::config
