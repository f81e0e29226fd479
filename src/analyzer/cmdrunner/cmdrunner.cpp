/*
 * Runs an external program directly, under a deadline taken from the caller's context and the
 * configured limit, and maps the outcome into a CommandOutput. A launch failure sets only Err.
 * Otherwise both streams are kept, and Err marks a cancellation, a timeout or a non-zero exit.
 */
#include "analyzer/cmdrunner/cmdrunner.h"

#include "platform/process.h"
#include "support/format.h"

namespace quorvex::cmdrunner {

core::CommandOutput Runner::Run(const support::Context& ctx, const std::string& name,
                                const std::vector<std::string>& args) {
  return RunInDir(ctx, "", name, args);
}

core::CommandOutput Runner::RunInDir(const support::Context& ctx, const std::string& dir, const std::string& name,
                                     const std::vector<std::string>& args) {
  std::vector<std::string> argv{name};
  argv.insert(argv.end(), args.begin(), args.end());
  auto [limited, cancel] = support::WithTimeout(ctx, deps_.timeLimit);
  // An empty standard input: a program that asks a question gets end of
  // input at once instead of waiting for an answer nobody gives.
  auto ran = platform::RunProcess(platform::ProcessSpec{.argv = argv, .workDir = dir}, limited);
  // Releases the derived deadline as soon as the process has ended.
  cancel();
  core::CommandOutput out;
  if (!ran.ok()) {
    out.Err = ran.err();
    return out;
  }
  out.Stdout = std::move(ran->out);
  out.Stderr = std::move(ran->err);
  if (ran->canceled) {
    // Tells the caller's own cancellation, which reports the context's error, apart from the limit
    // running out, which reports for example "dotnet did not finish within 60 s".
    out.Err = ctx.Done() ? ctx.Err()
                         : support::Errorf("%s did not finish within %d s", name,
                                           std::chrono::duration_cast<std::chrono::seconds>(deps_.timeLimit).count());
  } else if (ran->exitCode != 0) {
    out.Err = support::Errorf("exit status %d", ran->exitCode);
  }
  return out;
}

}  // namespace quorvex::cmdrunner
