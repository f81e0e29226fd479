// What the fuzz targets share: the input as text, and a check that stops the
// run with a message when an invariant breaks (libFuzzer then saves the input).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "support/record_schema.h"

namespace quorvex::fuzz {

inline std::string_view Text(const uint8_t* data, size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

inline void Check(bool ok, const char* what, std::string_view detail = {}) {
  if (ok) return;
  std::fprintf(stderr, "invariant broken: %s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// `${T}` and `${F}` name set variables; every other name is unset.
inline const support::DecodeContext& FixedEnv() {
  static const support::DecodeContext ctx{[](std::string_view name) -> std::optional<std::string> {
    if (name == "T") return "true";
    if (name == "F") return "false";
    return std::nullopt;
  }};
  return ctx;
}

}  // namespace quorvex::fuzz
