/*
 * Runs one builder step between starting and stopping a terminal spinner, and maps the step's
 * outcome to a result and a closing line.
 */
#include "discovery/frameworks/realdevice/spinner_step.h"

#include "foundation/terminal/terminal_helper.h"
#include "support/format.h"

namespace quorvex::realdevice {

std::string UploadFailureLine(const support::error& err) {
  return support::Sprintf("Failed uploading the payload, with error: %s\n\n", err);
}

support::Result<bool> RunUnderSpinner(const support::Context& ctx, const terminal::TerminalHelper& th,
                                      std::string_view title, const std::function<support::error()>& step,
                                      std::string (*failureLine)(const support::error& err),
                                      std::string_view successLine) {
  auto spinner = th.StartSpinner(title);
  if (support::error err = step()) {
    th.StopSpinner(spinner, th.Failure(failureLine(err)));
    return err;
  }
  // Cancellation is checked only after the step returned without error, so a step's error wins
  // over a cancel.
  if (ctx.Done()) {
    th.StopSpinner(spinner, th.Failure("Aborting job because of context cancel request\n\n"));
    return false;
  }
  th.StopSpinner(spinner, th.Success(successLine));
  return true;
}

}  // namespace quorvex::realdevice
