#ifndef _WIN32

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/address_lookup.h"
#include "support/format.h"

namespace quorvex::platform {

namespace {

IPAddress FromV4(const void* raw) {
  IPAddress ip;
  ip.v4 = true;
  std::memcpy(ip.bytes.data(), raw, 4);
  return ip;
}

IPAddress FromV6(const void* raw) {
  IPAddress ip;
  std::memcpy(ip.bytes.data(), raw, 16);
  static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(ip.bytes.data(), kMapped, 12) == 0) {
    IPAddress v4;
    v4.v4 = true;
    std::memcpy(v4.bytes.data(), ip.bytes.data() + 12, 4);
    return v4;
  }
  return ip;
}

// What one look-up thread shares with its caller; the thread keeps it alive
// as long as it runs, so a caller that gave up leaves nothing dangling.
struct Pending {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  support::Result<std::vector<IPAddress>> result = support::New("no answer");
};

support::Result<std::vector<IPAddress>> Resolve(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (rc != 0) return support::Errorf("lookup %s: %s", host, ::gai_strerror(rc));
  std::vector<IPAddress> out;
  for (addrinfo* ai = list; ai; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET) {
      out.push_back(FromV4(&reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr));
    } else if (ai->ai_family == AF_INET6) {
      out.push_back(FromV6(&reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr));
    }
  }
  ::freeaddrinfo(list);
  if (out.empty()) return support::Errorf("lookup %s: no such host", host);
  return out;
}

class SystemResolverImpl final : public AddressResolver {
 public:
  support::Result<std::vector<IPAddress>> Lookup(const support::Context& ctx, const std::string& host,
                                                 std::chrono::milliseconds limit) const override {
    if (auto ip = ParseIPAddress(host)) return std::vector<IPAddress>{*ip};
    auto pending = std::make_shared<Pending>();
    std::thread([pending, host] {
      auto result = Resolve(host);
      std::lock_guard<std::mutex> lock(pending->mu);
      pending->result = std::move(result);
      pending->done = true;
      pending->cv.notify_all();
    }).detach();
    auto wake = ctx.OnDone([pending] {
      std::lock_guard<std::mutex> lock(pending->mu);
      pending->cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(pending->mu);
    if (!pending->cv.wait_for(lock, limit, [&] { return pending->done || ctx.Done(); }) || !pending->done) {
      if (ctx.Done()) return ctx.Err();
      return support::Errorf("lookup %s: i/o timeout", host);
    }
    return pending->result;
  }
};

}  // namespace

std::optional<IPAddress> ParseIPAddress(std::string_view text) {
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  std::string s(text);
  unsigned char buf[16];
  if (::inet_pton(AF_INET, s.c_str(), buf) == 1) return FromV4(buf);
  if (::inet_pton(AF_INET6, s.c_str(), buf) == 1) return FromV6(buf);
  return std::nullopt;
}

const AddressResolver& SystemAddressResolver() {
  static const SystemResolverImpl resolver;
  return resolver;
}

}  // namespace quorvex::platform

#endif  // !_WIN32
