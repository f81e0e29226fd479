// Puts the endpoint tables back as they are built in, for tests that point
// them elsewhere: through the program's own way of setting them, a hosts
// file, here one that names no host.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/global/global.h"
#include "platform/temp_folder.h"

namespace quorvex::testing {

inline void RestoreBuiltInEndpoints() {
  static const platform::TempFolder folder = std::move(*platform::TempFolder::Make("qvx-hosts-"));
  static const std::string path = [] {
    const std::string file = (std::filesystem::path(folder.path()) / "hosts.json").string();
    std::ofstream(file) << "{}";
    return file;
  }();
  const support::error err = global::LoadHostsOverrides(path);
  EXPECT_FALSE(err) << err.Error();
}

}  // namespace quorvex::testing
