// The free-port search when the process has no descriptors left, which a
// POSIX resource limit brings about.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <string>

#include "common/recording_logger.h"
#include "common/scoped_env.h"
#include "foundation/lumber/logger.h"
#include "tunnel/tunnelmanager/free_ports.h"

namespace quorvex::tunnelmanager {
namespace {

using ScopedVar = testing::ScopedEnv;

// With no descriptors left the first request fails: the coded error is logged
// at error level and the bare cause is returned. The checks run in a child
// process (its exit code tells which failed) so the lowered limit cannot
// disturb other tests.
int FreePortsWithoutDescriptors() {
  ScopedVar ci("CI", "true");
  const rlimit none{0, 0};
  if (::setrlimit(RLIMIT_NOFILE, &none) != 0) return 10;
  testing::RecordingLogger logger;
  const auto got = GetFreePorts(3, logger);
  if (got.ok()) return 11;
  const std::string cause = got.err().Error();
  if (cause.find("ERR::NET::PORT") != std::string::npos) return 12;  // the cause, not the coded error
  const auto entries = logger.Entries();
  if (entries.size() != 1 || entries[0].level != lumber::Level::Error) return 13;
  const std::string& line = entries[0].message;
  if (line.find("ERR::NET::PORT") == std::string::npos) return 14;
  if (line.find("Unable to get free port. " + cause) == std::string::npos) return 15;
  return 0;
}

TEST(GetFreePortsDeathTest, FirstFailureIsLoggedCodedAndReturnedBare) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(FreePortsWithoutDescriptors()), ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace
}  // namespace quorvex::tunnelmanager
