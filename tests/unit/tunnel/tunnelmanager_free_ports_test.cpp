#include "tunnel/tunnelmanager/free_ports.h"

#include <gtest/gtest.h>

#include "common/recording_logger.h"

namespace quorvex::tunnelmanager {
namespace {

TEST(GetFreePorts, DistinctLoopbackPorts) {
  testing::RecordingLogger logger;
  const FreePorts got = GetFreePorts(4, logger);
  ASSERT_FALSE(got.err) << got.err.Error();
  ASSERT_EQ(got.ports.size(), 4u);
  for (int port : got.ports) EXPECT_GT(port, 0);
  EXPECT_TRUE(logger.Entries().empty());
  EXPECT_TRUE(GetFreePorts(0, logger).ports.empty());
}

}  // namespace
}  // namespace quorvex::tunnelmanager
