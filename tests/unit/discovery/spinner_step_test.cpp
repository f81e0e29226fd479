// How a device builder's step under a spinner ends: the line the spinner
// leaves and what the step's caller is told.
#include "discovery/frameworks/realdevice/spinner_step.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "common/scoped_env.h"
#include "common/written_text.h"
#include "foundation/terminal/terminal_helper.h"

namespace quorvex::realdevice {
namespace {

TEST(SpinnerStep, TheSpinnerEndsWithTheStepsOutcome) {
  struct Case {
    const char* name;
    bool fails;
    bool cancelsTheRun;
    bool done;  // when it does not fail
    std::string line;
  } cases[] = {
      {"failure", true, false, false, "Failed uploading the payload, with error: refused\n\n"},
      {"failure of a cancelled run", true, true, false, "Failed uploading the payload, with error: refused\n\n"},
      {"cancelled meanwhile", false, true, false, "Aborting job because of context cancel request\n\n"},
      {"success", false, false, true, "App payload uploaded successfully\n\n"},
  };
  testing::ScopedEnv ci("CI", "true");  // plain lines
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::tmpfile(), &std::fclose);
    ASSERT_NE(out, nullptr);
    terminal::TerminalHelper th(nullptr, terminal::TerminalOptions{.out = out.get()});
    auto [ctx, cancel] = support::WithCancel(support::Context::Background());
    int steps = 0;
    const auto step = [&]() -> support::error {
      ++steps;
      if (c.cancelsTheRun) cancel();
      return c.fails ? support::New("refused") : nullptr;
    };
    auto result = RunUnderSpinner(ctx, th, kUploadTitle, step, UploadFailureLine, kUploadSuccess);
    EXPECT_EQ(steps, 1);
    if (c.fails) {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.err().Error(), "refused");
    } else {
      ASSERT_TRUE(result.ok()) << result.err().Error();
      EXPECT_EQ(*result, c.done);
    }
    // Only success ends with the success mark.
    EXPECT_EQ(testing::StreamText(out.get()), c.done ? th.Success(c.line) : th.Failure(c.line));
  }
}

}  // namespace
}  // namespace quorvex::realdevice
