// Host names to IP addresses, with a time limit, and IP address texts.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/context.h"
#include "support/result.h"

namespace quorvex::platform {

// An IPv4 address is held as its four bytes; an IPv4-mapped IPv6 address
// counts as IPv4.
struct IPAddress {
  std::array<uint8_t, 16> bytes{};
  bool v4 = false;  // only the first four bytes count
};

// The address a text names ("10.0.0.1", "::1", "fe80::1"); none for anything
// else. IPv6 texts may stand in brackets.
std::optional<IPAddress> ParseIPAddress(std::string_view text);

// Looks host names up.
class AddressResolver {
 public:
  virtual ~AddressResolver() = default;
  // The addresses of `host`; an error when it has none, when the look-up
  // fails, or when `limit` passes or `ctx` ends first.
  virtual support::Result<std::vector<IPAddress>> Lookup(const support::Context& ctx, const std::string& host,
                                                         std::chrono::milliseconds limit) const = 0;
};

// The system's resolver. A look-up runs on a thread of its own; one that
// outlasts its limit is left to end by itself when the system's own
// look-up time-outs expire, and its answer is dropped.
const AddressResolver& SystemAddressResolver();

}  // namespace quorvex::platform
