#include "common/test_paths.h"
#include "platform/system.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "common/wait_until.h"
#include "platform/files.h"
#include "platform/network.h"
#include "platform/process.h"
#include "platform/temp_folder.h"
#include "platform_test_support.h"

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
  const std::filesystem::path built = std::filesystem::path(quorvex::testing::BinaryDir()) / "test_platform";
  EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::path(*path), built));
}

// Run inside a copy of this binary by the test below: waits until the copy's
// file has been replaced, then prints what ExecutablePath says.
TEST(System, PrintExecutablePathAfterReplacement) {
  auto marker = GetEnv("QVX_TEST_WAIT_FOR");
  if (!marker) GTEST_SKIP() << "only run as a child of ExecutablePathSurvivesReplacement";
  quorvex::testing::WaitUntil([&] { return std::filesystem::exists(*marker); });
  auto path = ExecutablePath();
  std::printf("<<%s>>\n", path.ok() ? path->c_str() : "error");
}

TEST(System, ExecutablePathSurvivesReplacement) {
  auto dir = TempFolder::Make("qvx-exe-");
  ASSERT_TRUE(dir.ok());
  const std::string copy = dir->path() + "/qvx-copy";
  auto self = ExecutablePath();
  ASSERT_TRUE(self.ok());
  std::filesystem::copy_file(*self, copy);
  std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
  const std::string marker = dir->path() + "/replaced";

  // The copy is running once it prints its first line: replace its file then.
  bool replaced = false;
  auto replace = [&](std::string_view) {
    if (replaced) return;
    replaced = true;
    std::ofstream(dir->path() + "/new") << "new content";
    EXPECT_FALSE(ReplaceFile(dir->path() + "/new", copy));
    std::ofstream(marker) << "go";
  };
  auto r = RunProcess({.argv = {copy, "--gtest_filter=System.PrintExecutablePathAfterReplacement"},
                       .env = {{"QVX_TEST_WAIT_FOR", marker}},
                       .onStdout = replace},
                      support::Context::Background());
  ASSERT_TRUE(r.ok()) << r.err().Error();
  EXPECT_NE(r->out.find("<<" + copy + ">>"), std::string::npos) << r->out;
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
    EXPECT_EQ(SystemTempDir(), "/var/qvx-tmp");
  }
  {
    testing::ScopedEnv tmp("TMPDIR", std::nullopt);
    EXPECT_EQ(SystemTempDir(), "/tmp");
  }
}

TEST(Network, FreeLocalPortCanBeListenedOn) {
  auto port = FreeLocalPort();
  ASSERT_TRUE(port.ok()) << port.err().Error();
  ASSERT_GT(*port, 0);
  ASSERT_LT(*port, 65536);
  // The port was released again: a server may bind it now.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(*port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
  ::close(fd);
}

TEST(Network, ResolveHost) {
  EXPECT_FALSE(ResolveHost("localhost"));
  EXPECT_FALSE(ResolveHost("127.0.0.1"));
  // An empty name fails locally, without asking any name server.
  auto err = ResolveHost("");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Error().rfind("lookup : ", 0), 0u) << err.Error();
}

TEST(Network, SystemResolverIsTheSystemLookup) {
  EXPECT_FALSE(SystemResolver().Resolve("localhost"));
  EXPECT_EQ(SystemResolver().Resolve("").Error(), ResolveHost("").Error());
}

}  // namespace
}  // namespace quorvex::platform
