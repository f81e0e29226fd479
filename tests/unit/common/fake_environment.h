// An environment of a test's own: the variables of a table, nothing of the
// machine running the test.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/system.h"

namespace quorvex::testing {

class FakeEnvironment final : public platform::Environment {
 public:
  FakeEnvironment() = default;
  explicit FakeEnvironment(std::map<std::string, std::string> values) : vars(std::move(values)) {}

  std::optional<std::string> Get(std::string_view name) const override {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  }

  std::map<std::string, std::string> vars;
};

}  // namespace quorvex::testing
