/*
 * Connects the HostResolver interface to the system's lookup, and SystemResolver hands out one
 * shared instance made on first use.
 */
#include "platform/address_lookup_os.h"
#include "platform/network.h"

namespace quorvex::platform {

support::error ResolveHost(const std::string& host) {
  // Only the error is kept; any address found is dropped.
  return addresslookup::ResolveWithSystem(host).err();
}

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
