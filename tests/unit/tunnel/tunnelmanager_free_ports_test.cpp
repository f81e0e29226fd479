#include "tunnel/tunnelmanager/free_ports.h"

#include <gtest/gtest.h>

#include <set>

#include "common/recording_logger.h"

namespace quorvex::tunnelmanager {
namespace {

TEST(GetFreePorts, DistinctLoopbackPorts) {
  testing::RecordingLogger logger;
  // Enough ports that the system, asked one at a time, hands out some port
  // twice: each instance must still get one of its own.
  constexpr size_t kCount = 400;
  const FreePorts got = GetFreePorts(kCount, logger);
  ASSERT_FALSE(got.err) << got.err.Error();
  ASSERT_EQ(got.ports.size(), kCount);
  for (int port : got.ports) EXPECT_GT(port, 0);
  EXPECT_EQ(std::set<int>(got.ports.begin(), got.ports.end()).size(), kCount);
  EXPECT_TRUE(logger.Entries().empty());
  EXPECT_TRUE(GetFreePorts(0, logger).ports.empty());
}

}  // namespace
}  // namespace quorvex::tunnelmanager
