#include "platform/network.h"

namespace quorvex::platform {
namespace {

class SystemHostResolver final : public HostResolver {
 public:
  support::error Resolve(const std::string& host) const override { return ResolveHost(host); }
};

}  // namespace

const HostResolver& SystemResolver() {
  static const SystemHostResolver resolver;
  return resolver;
}

}  // namespace quorvex::platform
