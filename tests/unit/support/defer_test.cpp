/*
 * Checks that Defer runs its callback whenever its scope ends, by normal return, early return or
 * exception, and that Defers in one scope run in the reverse order of their creation.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "support/defer.h"

namespace quorvex::support {
namespace {

int EarlyReturn(std::string& log, bool early) {
  Defer first([&] { log += "1"; });
  // Returning here leaves before second exists, so only "1" is logged.
  if (early) return 0;
  Defer second([&] { log += "2"; });
  log += "body";
  return 1;
}

TEST(Defer, RunsOnEveryWayOutInReverseOrder) {
  std::string log;
  EarlyReturn(log, false);
  EXPECT_EQ(log, "body21");

  log.clear();
  EarlyReturn(log, true);
  EXPECT_EQ(log, "1");

  log.clear();
  try {
    Defer cleanup([&] { log += "cleaned"; });
    throw std::runtime_error("fail");
  } catch (const std::runtime_error&) {
    log += " caught";
  }
  EXPECT_EQ(log, "cleaned caught");
}

}  // namespace
}  // namespace quorvex::support
