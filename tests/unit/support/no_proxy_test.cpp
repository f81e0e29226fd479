/*
 * Tests splitting host and port, matching hosts against a NO_PROXY style list, telling loopback
 * addresses, and appending loopback entries to a user's list.
 */
#include "support/no_proxy.h"

#include <gtest/gtest.h>

#include "support/host_port.h"

namespace quorvex::support {
namespace {

// Brackets are stripped only when closed; a bare "fd00::1" is not split at a colon, and "[fd00::1"
// stays unchanged.
TEST(HostPort, SplitsHostsPortsAndIPv6Literals) {
  using Parts = std::pair<std::string, std::string>;
  EXPECT_EQ(SplitHostPort("example.com:8080"), (Parts{"example.com", "8080"}));
  EXPECT_EQ(SplitHostPort("example.com"), (Parts{"example.com", ""}));
  EXPECT_EQ(SplitHostPort("[fd00::1]:443"), (Parts{"fd00::1", "443"}));
  EXPECT_EQ(SplitHostPort("[fd00::1]"), (Parts{"fd00::1", ""}));
  EXPECT_EQ(SplitHostPort("fd00::1"), (Parts{"fd00::1", ""}));
  EXPECT_EQ(SplitHostPort("[fd00::1"), (Parts{"[fd00::1", ""}));
}

// A domain entry matches itself and its subdomains but not "badexample.com"; a leading dot does
// not match the bare domain, a port limits the match, entries are trimmed and matched without
// case, CIDR ranges work for IPv4 and IPv6, and an empty list matches nothing.
TEST(NoProxy, EntriesMatchHostsPortsAndRanges) {
  struct Case {
    const char* noProxy;
    const char* host;
    const char* port;
    bool direct;
  };
  const Case cases[] = {
      {"*", "anything.test", "443", true},
      {"example.com", "example.com", "443", true},
      {"example.com", "api.example.com", "443", true},
      {"example.com", "badexample.com", "443", false},
      {".example.com", "example.com", "443", false},
      {"*.example.com", "api.example.com", "443", true},
      {"example.com:8080", "example.com", "8080", true},
      {"example.com:8080", "example.com", "443", false},
      {" Example.COM , other", "example.com", "80", true},
      {"10.0.0.0/8", "10.1.2.3", "80", true},
      {"10.0.0.0/8", "11.1.2.3", "80", false},
      {"fd00::/8", "fd12::1", "443", true},
      {"192.168.1.5", "192.168.1.5", "443", true},
      {"", "example.com", "443", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(NoProxyMatches(c.noProxy, c.host, c.port), c.direct) << c.noProxy << " / " << c.host;
}

TEST(NoProxy, LoopbackAddresses) {
  EXPECT_TRUE(IsLoopbackAddress("127.0.0.1"));
  EXPECT_TRUE(IsLoopbackAddress("127.8.9.10"));
  EXPECT_TRUE(IsLoopbackAddress("::1"));
  EXPECT_FALSE(IsLoopbackAddress("10.0.0.1"));
  EXPECT_FALSE(IsLoopbackAddress("localhost"));  // a name, not an address
}

// The loopback names a program may be given are added once each, after
// what the user set, which stays as it was.
TEST(NoProxy, LoopbackIsAddedToWhatTheUserSet) {
  struct Case {
    const char* noProxy;
    const char* want;
  } cases[] = {
      {"", "127.0.0.1,localhost,::1"},
      {"corp.example", "corp.example,127.0.0.1,localhost,::1"},
      {"corp.example,", "corp.example,127.0.0.1,localhost,::1"},
      {" LocalHost , 10.0.0.0/8", " LocalHost , 10.0.0.0/8,127.0.0.1,::1"},
      {"127.0.0.1,localhost,::1", "127.0.0.1,localhost,::1"},
      {"*", "*"},
  };
  for (const auto& c : cases) {
    const std::string got = WithLoopbackExempt(c.noProxy);
    EXPECT_EQ(got, c.want) << c.noProxy;
    // Each result must then send all three loopback hosts direct.
    for (const char* host : {"127.0.0.1", "localhost", "::1"}) EXPECT_TRUE(NoProxyMatches(got, host, "80")) << got;
  }
}

}  // namespace
}  // namespace quorvex::support
