// Environments for the HTTP client's tests: none at all, or exactly `vars`.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "foundation/httpclient/proxy.h"

namespace quorvex::testing {

inline httpclient::EnvLookup NoEnv() {
  return [](std::string_view) { return std::optional<std::string>(); };
}

inline httpclient::EnvLookup MapEnv(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

}  // namespace quorvex::testing
