#include "foundation/terminal/terminal_helper.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace quorvex::terminal {
namespace {

constexpr int kReset = 0;
constexpr int kResetBold = 22;
constexpr int kResetUnderline = 24;

std::string EnvValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

bool CIFromEnvironment() { return EnvValue("CI") == "true"; }

}  // namespace

TerminalHelper::TerminalHelper(std::shared_ptr<lumber::Logger> logger, TerminalOptions options)
    : isCI_(CIFromEnvironment()), logger_(std::move(logger)), options_(options) {
  (void)EnableWindowsColor();
}

TerminalHelper NewTerminalHelper(std::shared_ptr<lumber::Logger> logger) {
  return TerminalHelper(std::move(logger));
}

support::error EnableWindowsColor() { return nullptr; }

// The colour library's own rule, checked at every call: no colour when the
// user asked for none, on a dumb terminal, or when the output is not a
// terminal at all.
bool TerminalHelper::ColorOn() const {
  if (!EnvValue("NO_COLOR").empty()) return false;
  if (EnvValue("TERM") == "dumb") return false;
  return options_.out != nullptr && isatty(fileno(options_.out)) == 1;
}

std::string TerminalHelper::Sgr(std::string_view text, int code, int end) const {
  if (isCI_ || !ColorOn()) return std::string(text);
  std::string out = "\x1b[" + std::to_string(code) + "m";
  out.append(text);
  out += "\x1b[" + std::to_string(end) + "m";
  return out;
}

std::string TerminalHelper::Colored(std::string_view text, int code) const { return Sgr(text, code, kReset); }
std::string TerminalHelper::Bold(std::string_view text) const { return Sgr(text, kBold, kResetBold); }
std::string TerminalHelper::Underline(std::string_view text) const {
  return Sgr(text, kUnderline, kResetUnderline);
}

std::string TerminalHelper::Check() const { return Colored("\u2714", kGreen); }
std::string TerminalHelper::CheckWithBlack() const { return Colored("\u2714", kBlack); }
std::string TerminalHelper::Cross() const { return Colored("x", kHiRed); }
std::string TerminalHelper::TermPre() const { return Colored(">", kHiWhite); }

std::string TerminalHelper::Failure(std::string_view text) const {
  return Colored(Cross() + " " + std::string(text), kHiRed);
}

// The whole line is wrapped in red as for failures; the check mark's own
// reset leaves the text itself in the default colour.
std::string TerminalHelper::Success(std::string_view text) const {
  return Colored(Check() + " " + std::string(text), kHiRed);
}

std::string TerminalHelper::Heading(std::string_view text) const {
  return Underline(Bold(Colored(text, kHiWhite)));
}

std::string TerminalHelper::Link(std::string_view text) const {
  if (isCI_) return std::string(text);
  return Underline(Colored(text, kBlue));
}

std::string TerminalHelper::JobStatus(std::string_view status, bool highlight) const {
  std::string upper(status);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  static constexpr std::string_view kGood[] = {"COMPLETED", "INITIATED", "RUNNING", "SKIPPED", "IGNORED", "PASSED"};
  const bool good = std::find(std::begin(kGood), std::end(kGood), upper) != std::end(kGood);
  if (!good) return Colored(" " + upper + " ", kBgHiRed);
  const std::string shown = upper == "SKIPPED" ? "PARTIALLY COMPLETED" : upper;
  if (!highlight) return Colored(shown, kHiWhite);
  return Colored(Bold(Colored(" " + shown + " ", kBlack)), kBgHiGreen);
}

TerminalHelper TerminalHelper::GetInstanceWithCI() const {
  const bool wasCI = CIFromEnvironment();
  setenv("CI", "true", 1);
  TerminalHelper helper(logger_, options_);
  setenv("CI", wasCI ? "true" : "false", 1);
  return helper;
}

}  // namespace quorvex::terminal
