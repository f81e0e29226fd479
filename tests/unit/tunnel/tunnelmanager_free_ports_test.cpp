#include "tunnel/tunnelmanager/free_ports.h"

#include <gtest/gtest.h>

#include <set>

#include "common/recording_logger.h"

namespace quorvex::tunnelmanager {
namespace {

TEST(GetFreePorts, DistinctLoopbackPorts) {
  testing::RecordingLogger logger;
  // Enough ports that the system, asked for one at a time with each released
  // before the next, all but surely hands some port out twice: each instance
  // must still get one of its own.
  constexpr size_t kCount = 600;
  const auto got = GetFreePorts(kCount, logger);
  ASSERT_TRUE(got.ok()) << got.err().Error();
  ASSERT_EQ(got->size(), kCount);
  for (int port : *got) EXPECT_GT(port, 0);
  EXPECT_EQ(std::set<int>(got->begin(), got->end()).size(), kCount);
  EXPECT_TRUE(logger.Entries().empty());
  const auto none = GetFreePorts(0, logger);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace quorvex::tunnelmanager
