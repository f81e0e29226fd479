// The HTTP clients of the program, made quick for tests: the waits between
// attempts are recorded (when asked) instead of slept, and no proxy setting
// of the machine applies. Hand it to a component as its ClientFactory.
#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include "foundation/httpclient/client.h"

namespace quorvex::testing {

class QuickClients final : public httpclient::ClientFactory {
 public:
  explicit QuickClients(std::vector<std::chrono::milliseconds>* waits = nullptr) : waits_(waits) {}

  httpclient::Client OneRetryClient(std::chrono::milliseconds timeout) const override {
    return Quick(httpclient::GetClient(timeout));
  }
  httpclient::Client RetriableClient(std::chrono::milliseconds timeout) const override {
    return Quick(httpclient::GetRetriableClient(timeout));
  }
  httpclient::Client StreamClient() const override { return Quick(httpclient::GetStreamClient()); }

 private:
  httpclient::Client Quick(httpclient::Client client) const {
    client.env = [](std::string_view) { return std::optional<std::string>(); };
    client.sleep = [waits = waits_](std::chrono::milliseconds wait, const support::Context&) -> support::error {
      if (waits) waits->push_back(wait);
      return nullptr;
    };
    return client;
  }

  std::vector<std::chrono::milliseconds>* waits_;
};

}  // namespace quorvex::testing
