#include "platform/system.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/process.h"
#include "platform/test_env.h"

namespace quorvex::platform {
namespace {

TEST(System, NamesOfThisMachine) {
  EXPECT_EQ(OSName(), "linux");
  EXPECT_EQ(ArchName(), "amd64");
}

TEST(System, ExecutablePathIsTheRunningTestBinary) {
  auto path = ExecutablePath();
  ASSERT_TRUE(path.ok()) << path.err().Error();
  EXPECT_TRUE(std::filesystem::path(*path).is_absolute());
  EXPECT_EQ(std::filesystem::path(*path).filename(), "test_platform");
  const std::filesystem::path built = std::filesystem::path(QVX_BINARY_DIR) / "test_platform";
  EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::path(*path), built));
}

TEST(System, EnvironmentViewsAgree) {
  const std::string name = "QVX_PLATFORM_TEST_VAR";
  testing::ScopedEnv clean(name, std::nullopt);
  EXPECT_EQ(GetEnv(name), std::nullopt);
  EXPECT_EQ(Environ().count(name), 0u);

  SetEnv(name, "a=b c");
  EXPECT_EQ(GetEnv(name), "a=b c");
  EXPECT_EQ(Environ().at(name), "a=b c");  // only the first "=" separates name and value
  // A child started now sees the same value.
  auto r = RunProcess({.argv = {"/bin/sh", "-c", "printf %s \"$" + name + "\""}}, support::Context::Background());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->out, "a=b c");

  SetEnv(name, "");
  EXPECT_EQ(GetEnv(name), "");  // set but empty is not unset
  UnsetEnv(name);
  EXPECT_EQ(GetEnv(name), std::nullopt);
  EXPECT_EQ(Environ().count(name), 0u);
}

TEST(System, HomeAndTempFolders) {
  {
    testing::ScopedEnv home("HOME", "/home/qvx-someone");
    EXPECT_EQ(HomeDir(), "/home/qvx-someone");
  }
  {
    // Without HOME the password database still knows the folder.
    testing::ScopedEnv home("HOME", std::nullopt);
    EXPECT_FALSE(HomeDir().empty());
  }
  {
    testing::ScopedEnv tmp("TMPDIR", "/var/qvx-tmp");
    EXPECT_EQ(TempDir(), "/var/qvx-tmp");
  }
  {
    testing::ScopedEnv tmp("TMPDIR", std::nullopt);
    EXPECT_EQ(TempDir(), "/tmp");
  }
}

}  // namespace
}  // namespace quorvex::platform
