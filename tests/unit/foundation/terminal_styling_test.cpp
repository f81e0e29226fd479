#include <gtest/gtest.h>

#include "foundation/terminal/terminal_helper.h"
#include "terminal_test_support.h"

namespace quorvex::terminal {
namespace {

using quorvex::testing::Pipe;
using quorvex::testing::Pty;
using quorvex::testing::ScopedEnv;

std::string E(const std::string& code) {
  return "\x1b[" + code + "m";
}

// A helper that writes to a pseudo-terminal, built with `CI` as given.
TerminalHelper HelperOn(std::FILE* out, std::optional<std::string> ci) {
  ScopedEnv env("CI", std::move(ci));
  return TerminalHelper(nullptr, TerminalOptions{out});
}

struct StyleCase {
  const char* name;
  std::function<std::string(const TerminalHelper&)> op;
  std::string coloured;
  std::string plain;
};

std::vector<StyleCase> StyleCases() {
  return {
      {"Bold", [](auto& t) { return t.Bold("b"); }, E("1") + "b" + E("22"), "b"},
      {"Underline", [](auto& t) { return t.Underline("u"); }, E("4") + "u" + E("24"), "u"},
      {"Colored", [](auto& t) { return t.Colored("c", 94); }, E("94") + "c" + E("0"), "c"},
      {"Check", [](auto& t) { return t.Check(); }, E("32") + "\u2714" + E("0"), "\u2714"},
      {"CheckWithBlack", [](auto& t) { return t.CheckWithBlack(); }, E("30") + "\u2714" + E("0"), "\u2714"},
      {"Cross", [](auto& t) { return t.Cross(); }, E("91") + "x" + E("0"), "x"},
      {"TermPre", [](auto& t) { return t.TermPre(); }, E("97") + ">" + E("0"), ">"},
      {"Failure", [](auto& t) { return t.Failure("bad"); }, E("91") + E("91") + "x" + E("0") + " bad" + E("0"),
       "x bad"},
      {"Success", [](auto& t) { return t.Success("good"); }, E("91") + E("32") + "\u2714" + E("0") + " good" + E("0"),
       "\u2714 good"},
      {"Heading", [](auto& t) { return t.Heading("H"); }, E("4") + E("1") + E("97") + "H" + E("0") + E("22") + E("24"),
       "H"},
      {"Link", [](auto& t) { return t.Link("https://x"); }, E("4") + E("34") + "https://x" + E("0") + E("24"),
       "https://x"},
      {"JobStatus skipped highlighted", [](auto& t) { return t.JobStatus("skipped", true); },
       E("102") + E("1") + E("30") + " PARTIALLY COMPLETED " + E("0") + E("22") + E("0"), " PARTIALLY COMPLETED "},
      {"JobStatus passed highlighted", [](auto& t) { return t.JobStatus("Passed", true); },
       E("102") + E("1") + E("30") + " PASSED " + E("0") + E("22") + E("0"), " PASSED "},
      {"JobStatus running plain", [](auto& t) { return t.JobStatus("running", false); }, E("97") + "RUNNING" + E("0"),
       "RUNNING"},
      {"JobStatus skipped plain", [](auto& t) { return t.JobStatus("skipped", false); },
       E("97") + "PARTIALLY COMPLETED" + E("0"), "PARTIALLY COMPLETED"},
      {"JobStatus failed highlighted", [](auto& t) { return t.JobStatus("failed", true); },
       E("101") + " FAILED " + E("0"), " FAILED "},
      {"JobStatus aborted plain", [](auto& t) { return t.JobStatus("aborted", false); },
       E("101") + " ABORTED " + E("0"), " ABORTED "},
      {"JobStatus unknown", [](auto& t) { return t.JobStatus("in-progress", false); },
       E("101") + " IN-PROGRESS " + E("0"), " IN-PROGRESS "},
  };
}

class TerminalStyling : public ::testing::Test {
 protected:
  Pty pty_;
  ScopedEnv noColor_{"NO_COLOR", std::nullopt};
  ScopedEnv term_{"TERM", "xterm-256color"};
};

TEST_F(TerminalStyling, ColouredOnATerminalPlainUnderCI) {
  ASSERT_TRUE(pty_.ok());
  const TerminalHelper colour = HelperOn(pty_.out(), std::nullopt);
  const TerminalHelper ci = HelperOn(pty_.out(), "true");
  EXPECT_FALSE(colour.IsCI());
  EXPECT_TRUE(ci.IsCI());
  for (const auto& c : StyleCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.op(colour), c.coloured);
    EXPECT_EQ(c.op(ci), c.plain);
  }
}

// Only the exact text "true" means CI.
TEST_F(TerminalStyling, OnlyExactTrueIsCI) {
  ASSERT_TRUE(pty_.ok());
  for (const char* value : {"TRUE", "1", "yes", ""}) {
    SCOPED_TRACE(value);
    const TerminalHelper t = HelperOn(pty_.out(), value);
    EXPECT_FALSE(t.IsCI());
    EXPECT_EQ(t.Bold("b"), E("1") + "b" + E("22"));
  }
}

// CI mode is fixed when the helper is made; the colour library's own checks
// (NO_COLOR, a dumb terminal, output not a terminal) apply at each call.
TEST_F(TerminalStyling, ColourDecidedPerCall) {
  ASSERT_TRUE(pty_.ok());
  const TerminalHelper t = HelperOn(pty_.out(), std::nullopt);
  {
    ScopedEnv env("CI", "true");
    EXPECT_EQ(t.Colored("c", 91), E("91") + "c" + E("0"));
  }
  {
    ScopedEnv env("NO_COLOR", "1");
    EXPECT_EQ(t.Colored("c", 91), "c");
  }
  {
    ScopedEnv env("NO_COLOR", "");
    EXPECT_EQ(t.Colored("c", 91), E("91") + "c" + E("0"));
  }
  {
    ScopedEnv env("TERM", "dumb");
    EXPECT_EQ(t.Colored("c", 91), "c");
    EXPECT_EQ(t.JobStatus("failed", true), " FAILED ");
  }
  Pipe pipe;
  const TerminalHelper piped = HelperOn(pipe.out(), std::nullopt);
  EXPECT_EQ(piped.Colored("c", 91), "c");
  EXPECT_EQ(piped.Heading("H"), "H");
}

}  // namespace
}  // namespace quorvex::terminal
