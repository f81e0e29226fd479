// A scenario that changes what a process holds once (its standard
// descriptors, the closed-output event) runs in a process of its own, so that
// no other test sees what it changed. Its exit code names the first
// expectation it missed, 0 for none. SIGPIPE is ignored there, as the program
// ignores it: a write to a pipe whose reader has gone fails rather than ends
// the process.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/signals.h"

namespace quorvex::testing {

inline void InAProcessOfItsOwn(int (*scenario)()) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        platform::IgnoreBrokenPipe();
        std::_Exit(scenario());
      },
      ::testing::ExitedWithCode(0), "")
      << "the scenario's first missed expectation is its exit code";
  GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace quorvex::testing
