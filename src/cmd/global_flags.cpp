#include "cmd/steps.h"
#include "foundation/lumber/logger.h"
#include "jobfile/flagcheck/flagcheck.h"

namespace quorvex::cmd {

support::error CheckGlobalFlags(const support::Context& ctx, config::Config& cfg, lumber::Logger& logger) {
  flagcheck::GlobalConfigValidator validator{.Cfg = cfg, .Logger = logger};
  if (auto err = validator.ValidateFlags(ctx)) {
    // The command shows the error as it ends; the log file keeps it here.
    lumber::RecordsOnly(logger).Errorf("%s", err.Error());
    return err;
  }
  return nullptr;
}

}  // namespace quorvex::cmd
