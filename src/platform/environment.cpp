/*
 * Answers Environment lookups from the live process environment through GetEnv, with one shared
 * instance made on first call.
 */
#include "platform/system.h"

namespace quorvex::platform {
namespace {

class ProcessEnv final : public Environment {
 public:
  std::optional<std::string> Get(std::string_view name) const override { return GetEnv(name); }
};

}  // namespace

const Environment& ProcessEnvironment() {
  static const ProcessEnv env;
  return env;
}

}  // namespace quorvex::platform
