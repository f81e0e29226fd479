// The configuration most tests run with: the account "u"/"k" in the
// environment "prod", the one the fake service and the test servers expect.
#pragma once

#include "foundation/config/config.h"

namespace quorvex::testing {

inline config::Config AccountConfig() {
  config::Config cfg;
  cfg.Env = "prod";
  cfg.User = "u";
  cfg.Key = "k";
  return cfg;
}

}  // namespace quorvex::testing
