/*
 * Runs the job file's test discovery command through the shell and turns its output into tests,
 * one per non-blank line. First the target OS is added to the helper named inside the command, and
 * the changed command is written back into the model. Then the command runs from the target
 * directory. A failed run becomes CommandFailed's error. Otherwise the tests and the model's
 * dependent-test rows are printed as one list whose count PrintResult shows.
 */
#include <string>
#include <vector>

#include "discovery/testdiscoverer/testdiscoverer.h"
#include "foundation/errs/errs.h"
#include "foundation/execute/runner.h"
#include "foundation/lumber/logger.h"
#include "foundation/terminal/terminal_helper.h"
#include "jobfile/models/zentrail_yaml_config.h"
#include "platform/process.h"
#include "support/format.h"
#include "support/strings.h"

namespace quorvex::testdiscoverer {
namespace {

constexpr std::string_view kHelper = "fennick.exe";
constexpr int kSgrFaint = 2;

// The discovery helper named inside a longer command gets the job's target
// OS as its first option, so that the uploaded job file runs it the same way.
// The OS comes from the job file and is quoted for the shell.
std::string WithTargetOS(const std::string& command, const std::string& runson) {
  // A command that lacks the helper, or is only the helper (found at 0), stays as it is. For "run
  // fennick.exe list" with runson "linux", `after` is 15. The result is "run fennick.exe ", then a
  // space and the quoted option, then " list".
  const size_t at = command.find(kHelper);
  if (at == std::string::npos || at == 0) return command;
  const std::string option = " " + platform::ShellQuote("--targetOs=" + runson);
  const size_t after = at + kHelper.size();
  if (after >= command.size()) return command + option;
  return command.substr(0, after + 1) + option + " " + command.substr(after + 1);
}

}  // namespace

support::Result<std::vector<std::string>> testDiscoverer::Discover(const support::Context& ctx,
                                                                   models::ZentrailYamlConfig& jobModel) {
  const bool dependent = jobModel.IsDependentScenariosEnabled();
  std::vector<std::string> tests;
  std::vector<std::string> printedLines;

  auto entry = jobModel.TestDiscovery.find("command");
  if (entry == jobModel.TestDiscovery.end()) {
    // With dependent scenarios enabled, a missing command is not an error, and only the dependent
    // rows are printed.
    if (!dependent) return errs::ErrYmlVal("Command key not found under testDiscovery directive");
  } else {
    if (!entry->second.IsString()) return errs::ErrYmlVal("Command under testDiscovery directive must be text");
    const std::string command = WithTargetOS(entry->second.AsString(), jobModel.Runson);
    entry->second = command;
    deps_.logger.Debugf("Test Discovery Command: %s", command);

    // The user's own command line, through the shell.
    execute::RunResult run = deps_.runner.Run(ctx, {.command = execute::CommandLine{.line = command}, .dir = cwd_});
    if (run.error) {
      deps_.logger.Debugf("Stdout: %s", run.out);
      deps_.logger.Debugf("Stderr: %s", run.err);
      return CommandFailed(run);
    }
    for (const auto& line : support::Split(run.out, '\n')) {
      std::string test = support::Trim(line);
      if (test.empty()) continue;
      tests.push_back(std::move(test));
      // The test is kept trimmed, while the printed line keeps its original spacing.
      printedLines.push_back(line);
    }
    if (tests.empty() && !dependent) {
      return errs::New("ERR_TEST_DSC", "Test Discovery Error: No tests found in test discovery");
    }
  }

  std::string printed;
  int count = 0;
  auto print = [&](const std::string& text) { printed += "    " + deps_.th.Colored(text, kSgrFaint) + "\n"; };
  for (const auto& row : jobModel.TestDiscoveryResult2D) {
    if (row.empty()) continue;
    // A row of three tests prints its first as "a (+2 Dependent Tests)" and adds 3 to the count.
    // Each command test adds 1.
    print(row.front() + " (" + support::Sprintf("+%d Dependent Tests", static_cast<int>(row.size()) - 1) + ")");
    count += static_cast<int>(row.size());
  }
  for (const auto& line : printedLines) {
    print(line);
    ++count;
  }
  PrintResult(count, printed);
  return tests;
}

}  // namespace quorvex::testdiscoverer
