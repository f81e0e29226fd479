/*
 * Completes the account credentials in the settings from QZ_USERNAME and QZ_ACCESS_KEY when no
 * flag set them. It then rejects a run that lacks a user or a key, or that uses the insecure
 * switch without an on-premises host.
 */
#include "jobfile/flagcheck/flagcheck.h"

#include "foundation/config/config.h"
#include "foundation/errs/errs.h"
#include "foundation/lumber/logger.h"

namespace quorvex::flagcheck {

support::error GlobalConfigValidator::ValidateFlags(const support::Context& /*ctx*/) {
  auto lookup = [this](std::string_view name) { return Env.Get(name).value_or(""); };
  const std::string envUser = lookup(kUserEnv);
  const std::string envKey = lookup(kKeyEnv);

  // A value from the cli flag wins; an environment value is still read, and is only warned about
  // when both are present.
  if (Cfg.User.empty()) {
    Cfg.User = envUser;
  } else if (!envUser.empty()) {
    Logger.Warnf("Found user credentials in env and cli flag both, credentials in env will be ignored");
  }
  if (Cfg.Key.empty()) {
    Cfg.Key = envKey;
  } else if (!envKey.empty()) {
    Logger.Warnf("Found key credentials in env and cli flag both, credentials in env will be ignored");
  }

  // Checked only after both fills, so when user and key are both missing only the user error is
  // logged and returned.
  if (Cfg.User.empty()) {
    support::error err = errs::ErrNoUser;
    Logger.ErrorPrettyf(err, "Unable to parse QZ username. Use --user cli flag or QZ_USERNAME environment variable");
    return err;
  }
  if (Cfg.Key.empty()) {
    support::error err = errs::ErrNoKey;
    Logger.ErrorPrettyf(err, "Unable to parse QZ access key. Use --key cli flag or QZ_ACCESS_KEY environment variable");
    return err;
  }

  if (Cfg.Insecure && Cfg.OnPremHost.empty()) {
    Logger.Errorf("OnPrem host is required with insecure flag");
    return errs::ErrInvalidFlag;
  }
  return nullptr;
}

}  // namespace quorvex::flagcheck
