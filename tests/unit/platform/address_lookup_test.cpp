// A failed look-up keeps the resolver's reason, in the same words on either
// system for the failures a POSIX resolver also names.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#endif

#include <gtest/gtest.h>

#include <string>

#include "platform/address_lookup_os.h"

namespace quorvex::platform {
namespace {

TEST(AddressLookup, AFailureReadsAsTheResolversReason) {
  const std::pair<int, std::string> cases[] = {
      {EAI_NONAME, "Name or service not known"},
      {EAI_AGAIN, "Temporary failure in name resolution"},
      {EAI_FAIL, "Non-recoverable failure in name resolution"},
      {EAI_NODATA, "No address associated with hostname"},
  };
  for (const auto& [code, reason] : cases) EXPECT_EQ(addresslookup::LookupFailureText(code), reason) << code;
  // One without such words keeps the system's own text.
  const std::string other = addresslookup::LookupFailureText(EAI_MEMORY);
  EXPECT_FALSE(other.empty());
  EXPECT_NE(other, "no such host");
}

}  // namespace
}  // namespace quorvex::platform
