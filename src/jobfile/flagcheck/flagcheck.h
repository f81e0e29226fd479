// The checks that run before a run or an update does anything: the account's
// user name and access key are known (from the settings, else from the
// environment), and the insecure switch is only used with an on-premises host.
#pragma once

#include <string_view>

#include "platform/system.h"
#include "support/context.h"
#include "support/error.h"
#include "foundation/config/fwd.h"
#include "foundation/lumber/fwd.h"

namespace quorvex::flagcheck {

inline constexpr std::string_view kUserEnv = "QZ_USERNAME";
inline constexpr std::string_view kKeyEnv = "QZ_ACCESS_KEY";

// Part of settling the settings: the command step runs it on its own record
// before it lends the record to anything else.
struct GlobalConfigValidator {
  config::Config& Cfg;  // gains the credentials taken from the environment
  lumber::Logger& Logger;
  // Where the credentials' environment variables are read.
  const platform::Environment& Env = platform::ProcessEnvironment();

  // Nil, or the first failure (already logged): a missing user or key, or
  // errs::ErrInvalidFlag. Values taken from the environment stay in
  // the settings even when a later check fails. The context is not used.
  support::error ValidateFlags(const support::Context& ctx);
};

}  // namespace quorvex::flagcheck
