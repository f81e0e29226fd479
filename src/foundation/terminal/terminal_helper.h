// How text looks on the console: colours and styles, marks, headings, links,
// status badges, spinners and progress bars. Under a CI system (`CI` exactly
// "true" when the helper is built) every styling operation returns plain text
// and progress bars stay hidden, so CI logs carry no control sequences.
// Elsewhere spinners and bars draw only on a console (DrawsOn): output to a
// pipe or a file holds each message once and no cursor control.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "support/error.h"
#include "foundation/lumber/fwd.h"

namespace quorvex::support {
class Context;
class WeightedSemaphore;
template <class T>
class Channel;
}  // namespace quorvex::support

namespace quorvex::terminal {

class Spinner;
class ProgressBar;

// Select-graphic-rendition codes used across the program.
inline constexpr int kBold = 1;
inline constexpr int kUnderline = 4;
inline constexpr int kBlack = 30;
inline constexpr int kGreen = 32;
inline constexpr int kBlue = 34;
inline constexpr int kHiRed = 91;
inline constexpr int kHiGreen = 92;
inline constexpr int kHiBlue = 94;
inline constexpr int kHiCyan = 96;
inline constexpr int kHiWhite = 97;
inline constexpr int kBgHiRed = 101;
inline constexpr int kBgHiGreen = 102;

// Where the helper draws and how fast its widgets move. The defaults are the
// product's; tests point `out` at a pipe or a pseudo-terminal and shorten the
// intervals.
struct TerminalOptions {
  std::FILE* out = stdout;
  std::chrono::milliseconds spinnerInterval{500};
  std::chrono::milliseconds tickInterval{60};
};

// A progress bar and the queue its completion action puts 1 on.
struct Progress {
  std::shared_ptr<ProgressBar> bar;
  std::shared_ptr<support::Channel<int>> done;
};

class TerminalHelper {
 public:
  // `logger`, when given, is borrowed: it must outlive the helper and its copies.
  explicit TerminalHelper(lumber::Logger* logger = nullptr, TerminalOptions options = {});

  bool IsCI() const { return isCI_; }
  // Whether the styling operations write escape sequences now: not in CI
  // mode, not when the user asked for no colour (`NO_COLOR`), and only on a
  // console that draws them (DrawsOn). Checked at each call.
  bool Styles() const;

  std::string Bold(std::string_view text) const;
  std::string Check() const;
  std::string CheckWithBlack() const;
  std::string Colored(std::string_view text, int code) const;
  std::string Cross() const;
  std::string Failure(std::string_view text) const;
  std::string Heading(std::string_view text) const;
  std::string JobStatus(std::string_view status, bool highlight) const;
  std::string Link(std::string_view text) const;
  std::string Success(std::string_view text) const;
  std::string TermPre() const;
  std::string Underline(std::string_view text) const;

  // Spinners draw only when the output is a terminal; their task ends at
  // StopSpinner (or when the last handle goes).
  std::shared_ptr<Spinner> StartSpinner(std::string_view prefix) const;
  void StopSpinner(const std::shared_ptr<Spinner>& spinner, std::string_view finalText) const;

  // Length -1 makes a bar of indeterminate length. It is hidden in CI mode
  // and wherever the output is no console to draw on.
  Progress CreateProgress(int64_t length, std::string_view description) const;
  // For length -1 starts the bar's ticking task; otherwise does nothing.
  void StartProgress(const std::shared_ptr<ProgressBar>& bar, const std::shared_ptr<support::Channel<int>>& done,
                     int64_t length) const;
  // Draws the bar's state, finishes it (its completion action fires once)
  // and clears its line.
  void StopProgress(const std::shared_ptr<ProgressBar>& bar) const;
  // Replaces `bar` by a new one at `count` after printing `message`. When
  // `ctx` is already done the old bar is left alone and returned unchanged.
  Progress UpdateProgressbar(const support::Context& ctx, const std::shared_ptr<ProgressBar>& bar, int64_t length,
                             int64_t count, std::string_view message,
                             const std::shared_ptr<support::Channel<int>>& done, std::string_view description) const;

 private:
  std::string Sgr(std::string_view text, int code, int end) const;

  bool isCI_ = false;
  lumber::Logger* logger_ = nullptr;
  TerminalOptions options_;
  // Shared by copies, so that one helper's bar updates stay serialised.
  std::shared_ptr<support::WeightedSemaphore> sem_;
};

// Builds a helper with CI mode taken from `CI` now.
TerminalHelper NewTerminalHelper(lumber::Logger* logger = nullptr);

// Switches on escape-sequence processing for the console behind standard
// output where the system needs it; output that is no console is left alone.
support::error EnableWindowsColor();

}  // namespace quorvex::terminal
