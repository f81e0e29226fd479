/*
 * Registers three services for the command line's pre-run step: flag validation, asset-version
 * management and the self-update. Each one is a lambda that builds its object anew from the config
 * and logger passed in at call time, so no state is kept between calls. SetPreRunServices then
 * takes the whole set.
 */
#include "tunnel/updater/pre_run_wiring.h"

#include "foundation/cmd/run_update_binary.h"
#include "jobfile/flagcheck/flagcheck.h"
#include "packaging/assetmanager/assetmanager.h"
#include "tunnel/updater/updater.h"

namespace quorvex::updater {

void WirePreRunStep() {
  cmd::PreRunServices services;
  services.ValidateFlags = [](const support::Context& ctx, std::shared_ptr<config::Config> cfg,
                              std::shared_ptr<lumber::Logger> logger) {
    auto validator = flagcheck::NewGlobalConfigValidator(std::move(cfg), std::move(logger));
    return validator.ValidateFlags(ctx);
  };
  services.NewAssetManager = [](std::shared_ptr<config::Config> cfg, std::shared_ptr<lumber::Logger> logger)
      -> std::shared_ptr<core::AssetVersionManager> {
    return assetmanager::NewAssetManager(std::move(cfg), std::move(logger));
  };
  services.UpdateApplication = [](const support::Context& ctx, std::shared_ptr<config::Config> cfg,
                                  std::shared_ptr<lumber::Logger> logger, const std::string& executable,
                                  const std::string& version) {
    // A fresh Updater is built on each call to replace `executable` with `version`. Its error is
    // returned to the pre-run step unchanged.
    Updater updater{std::move(cfg), "", std::move(logger), nullptr, executable, "", nullptr};
    return updater.UpdateApplication(ctx, version);
  };
  cmd::SetPreRunServices(std::move(services));
}

}  // namespace quorvex::updater
