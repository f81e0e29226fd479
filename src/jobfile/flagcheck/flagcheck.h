// The checks that run before a run or an update does anything: the account's
// user name and access key are known (from the settings, else from the
// environment), and the insecure switch is only used with an on-premises host.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/context.h"
#include "support/error.h"

namespace quorvex::config {
struct Config;
}
namespace quorvex::lumber {
class Logger;
}

namespace quorvex::flagcheck {

inline constexpr std::string_view kUserEnv = "QZ_USERNAME";
inline constexpr std::string_view kKeyEnv = "QZ_ACCESS_KEY";

struct GlobalConfigValidator {
  std::shared_ptr<config::Config> Cfg;  // updated with credentials taken from the environment
  std::shared_ptr<lumber::Logger> Logger;
  // Where the credentials' environment variables are read (the process
  // environment unless a test says otherwise).
  std::function<std::optional<std::string>(std::string_view)> getEnv;

  // Nil, or the first failure (already logged): ERR::NO::USER, ERR::NO::KEY,
  // or the sentinel "Invalid flag". Values taken from the environment stay in
  // the settings even when a later check fails. The context is not used.
  support::error ValidateFlags(const support::Context& ctx);
};

GlobalConfigValidator NewGlobalConfigValidator(std::shared_ptr<config::Config> cfg,
                                               std::shared_ptr<lumber::Logger> logger);

}  // namespace quorvex::flagcheck
