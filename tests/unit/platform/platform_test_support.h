// Helpers shared by the platform tests.
#pragma once

#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "common/scoped_env.h"
#include "platform/system.h"

namespace quorvex::platform::testing {

// The whole content of a file; empty when it cannot be read.
inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

using quorvex::testing::ScopedEnv;

}  // namespace quorvex::platform::testing
