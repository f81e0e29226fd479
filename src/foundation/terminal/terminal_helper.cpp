#include "foundation/terminal/terminal_helper.h"

#include <algorithm>

#include "foundation/lumber/logger.h"
#include "foundation/terminal/drawing.h"
#include "foundation/terminal/progress_bar.h"
#include "foundation/terminal/spinner.h"
#include "platform/console_output.h"
#include "platform/files.h"
#include "platform/system.h"
#include "support/channel.h"
#include "support/context.h"
#include "support/semaphore.h"
#include "support/strings.h"

namespace quorvex::terminal {
namespace {

constexpr int kReset = 0;
constexpr int kResetBold = 22;
constexpr int kResetUnderline = 24;

std::string EnvValue(const char* name) {
  return platform::GetEnv(name).value_or("");
}

bool CIFromEnvironment() {
  return EnvValue("CI") == "true";
}

}  // namespace

TerminalHelper::TerminalHelper(lumber::Logger* logger, TerminalOptions options)
    : isCI_(CIFromEnvironment()),
      logger_(logger),
      options_(options),
      sem_(std::make_shared<support::WeightedSemaphore>(1)) {
  (void)EnableWindowsColor();
}

TerminalHelper NewTerminalHelper(lumber::Logger* logger) {
  return TerminalHelper(logger);
}

// A console that cannot be switched is left as it is: colour then simply
// stays off for it, as the per-call check decides.
support::error EnableWindowsColor() {
  (void)platform::EnableAnsiColors(fileno(stdout));
  return nullptr;
}

// The colour library's own rule, checked at every call: no colour when the
// user asked for none, on a dumb terminal, or when the output is not a
// terminal at all; CI mode on top of it.
bool TerminalHelper::Styles() const {
  return !isCI_ && EnvValue("NO_COLOR").empty() && DrawsOn(options_.out);
}

std::string TerminalHelper::Sgr(std::string_view text, int code, int end) const {
  if (!Styles()) return std::string(text);
  std::string out = "\x1b[" + std::to_string(code) + "m";
  out.append(text);
  out += "\x1b[" + std::to_string(end) + "m";
  return out;
}

std::string TerminalHelper::Colored(std::string_view text, int code) const {
  return Sgr(text, code, kReset);
}
std::string TerminalHelper::Bold(std::string_view text) const {
  return Sgr(text, kBold, kResetBold);
}
std::string TerminalHelper::Underline(std::string_view text) const {
  return Sgr(text, kUnderline, kResetUnderline);
}

std::string TerminalHelper::Check() const {
  return Colored("\u2714", kGreen);
}
std::string TerminalHelper::CheckWithBlack() const {
  return Colored("\u2714", kBlack);
}
std::string TerminalHelper::Cross() const {
  return Colored("x", kHiRed);
}
std::string TerminalHelper::TermPre() const {
  return Colored(">", kHiWhite);
}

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
  const std::string upper = support::ToUpper(status);
  static constexpr std::string_view kGood[] = {"COMPLETED", "INITIATED", "RUNNING", "SKIPPED", "IGNORED", "PASSED"};
  const bool good = std::find(std::begin(kGood), std::end(kGood), upper) != std::end(kGood);
  if (!good) return Colored(" " + upper + " ", kBgHiRed);
  const std::string shown = upper == "SKIPPED" ? "PARTIALLY COMPLETED" : upper;
  if (!highlight) return Colored(shown, kHiWhite);
  return Colored(Bold(Colored(" " + shown + " ", kBlack)), kBgHiGreen);
}

std::shared_ptr<Spinner> TerminalHelper::StartSpinner(std::string_view prefix) const {
  auto spinner = std::make_shared<Spinner>(options_.out, options_.spinnerInterval);
  spinner->SetPrefix(std::string(prefix));
  spinner->Start();
  return spinner;
}

void TerminalHelper::StopSpinner(const std::shared_ptr<Spinner>& spinner, std::string_view finalText) const {
  if (!spinner) return;
  spinner->SetFinalMessage(std::string(finalText));
  spinner->Stop();
}

Progress TerminalHelper::CreateProgress(int64_t length, std::string_view description) const {
  auto done = support::MakeChannel<int>(1);
  ProgressBarOptions options;
  options.length = length < 0 ? -1 : length;
  options.description = std::string(description);
  // Like spinners, bars draw only on a console: a pipe or a file gets the
  // messages of UpdateProgressbar alone, each once.
  options.visible = !isCI_ && DrawsOn(options_.out);
  options.out = options_.out;
  // A full queue means the signal is already there; the bar fires only once.
  options.onCompletion = [done] { (void)done->TrySend(1); };
  return Progress{std::make_shared<ProgressBar>(std::move(options)), done};
}

void TerminalHelper::StartProgress(const std::shared_ptr<ProgressBar>& bar,
                                   const std::shared_ptr<support::Channel<int>>& done, int64_t length) const {
  if (length != -1 || !bar) return;
  bar->StartTicking(done, options_.tickInterval);
}

void TerminalHelper::StopProgress(const std::shared_ptr<ProgressBar>& bar) const {
  if (!bar) return;
  bar->Render();
  bar->Finish();
  bar->Clear();
}

Progress TerminalHelper::UpdateProgressbar(const support::Context& ctx, const std::shared_ptr<ProgressBar>& bar,
                                           int64_t length, int64_t count, std::string_view message,
                                           const std::shared_ptr<support::Channel<int>>& done,
                                           std::string_view description) const {
  // A context that ends before the turn comes holds no slot: give nothing
  // back and leave the current bar as it is.
  if (sem_->Acquire(ctx, 1)) return Progress{bar, done};
  StopProgress(bar);
  Progress next;
  if (length == -1) {
    const std::string line = std::string(message) + "\n";
    if (logger_) {
      logger_->Infof(line);
    } else {
      (void)platform::WriteOutput(options_.out, line);
    }
    next = CreateProgress(-1, description);
    next.bar->Describe(std::string(description));
    next.bar->Add(10);
    next.bar->Set(count);
    StartProgress(next.bar, next.done, -1);
  } else {
    const std::string line = std::string(message) + "\n";
    (void)platform::WriteOutput(options_.out, line);
    next = CreateProgress(length, description);
    next.bar->Set(count);
    next.bar->Describe(std::string(description));
  }
  sem_->Release(1);
  return next;
}

}  // namespace quorvex::terminal
