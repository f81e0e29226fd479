// Kept apart from the other helpers so that only callers holding a
// configuration pull the configuration package in.
#include "foundation/config/config.h"
#include "foundation/utils/utils.h"

namespace quorvex::utils {

std::string GetDependencyBinaryPath(const config::Config& cfg, std::string_view name) {
  auto target = cfg.GetTargetDirectory();
  return GetDependencyBinaryPath(target.ok() ? *target : std::string(), name);
}

}  // namespace quorvex::utils
