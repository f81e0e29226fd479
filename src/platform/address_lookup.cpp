// The parts of address look-up that do not depend on the operating system:
// address bytes, bracket stripping and the time-limited look-up thread. The
// system calls are in address_lookup_posix.cpp and address_lookup_windows.cpp.
#include "platform/address_lookup.h"

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/address_lookup_os.h"
#include "support/format.h"
#include "support/start_thread.h"

namespace quorvex::platform {

namespace addresslookup {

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
  if (std::memcmp(ip.bytes.data(), kMapped, 12) == 0) return FromV4(ip.bytes.data() + 12);
  return ip;
}

}  // namespace addresslookup

namespace {

// What one look-up thread shares with its caller; the thread keeps it alive
// as long as it runs, so a caller that gave up leaves nothing dangling.
struct Pending {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  support::Result<std::vector<IPAddress>> result = support::New("no answer");
};

class SystemResolverImpl final : public AddressResolver {
 public:
  support::Result<std::vector<IPAddress>> Lookup(const support::Context& ctx, const std::string& host,
                                                 std::chrono::milliseconds limit) const override {
    if (auto ip = ParseIPAddress(host)) return std::vector<IPAddress>{*ip};
    auto pending = std::make_shared<Pending>();
    auto started = support::StartThread([pending, host] {
      auto result = addresslookup::ResolveWithSystem(host);
      std::lock_guard<std::mutex> lock(pending->mu);
      pending->result = std::move(result);
      pending->done = true;
      pending->cv.notify_all();
    });
    if (!started.ok()) return support::Errorf("lookup %s: %w", host, started.err());
    std::thread lookup = std::move(*started);
    auto wake = ctx.OnDone([pending] {
      std::lock_guard<std::mutex> lock(pending->mu);
      pending->cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(pending->mu);
    pending->cv.wait_for(lock, limit, [&] { return pending->done || ctx.Done(); });
    if (pending->done) {
      // The thread is past its look-up: it has ended, not merely answered,
      // before the caller goes on (a process that exits while it still
      // unwinds is killed on some systems).
      auto result = pending->result;
      lock.unlock();
      lookup.join();
      return result;
    }
    // The system look-up cannot be interrupted: a caller that gives up leaves
    // the thread to finish on its own, holding only what it owns.
    lookup.detach();
    if (ctx.Done()) return ctx.Err();
    return support::Errorf("lookup %s: i/o timeout", host);
  }
};

}  // namespace

std::optional<IPAddress> ParseIPAddress(std::string_view text) {
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  return addresslookup::ParseWithSystem(std::string(text));
}

const AddressResolver& SystemAddressResolver() {
  static const SystemResolverImpl resolver;
  return resolver;
}

}  // namespace quorvex::platform
