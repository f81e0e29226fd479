// A step of a device builder shown on a spinner (an upload, the listing of
// the tests), and how the spinner ends: with the step's failure, with the
// cancel line when the run was cancelled meanwhile, or with its success line.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "support/context.h"
#include "support/error.h"
#include "support/result.h"
#include "foundation/terminal/fwd.h"

namespace quorvex::realdevice {

// The spinner of an upload of the job's packages.
inline constexpr std::string_view kUploadTitle = "Uploading Payload: ";
inline constexpr std::string_view kUploadSuccess = "App payload uploaded successfully\n\n";
// Its failure line, naming the error.
std::string UploadFailureLine(const support::error& err);

// Runs `step` under the spinner `title`. Its error is the result, the spinner
// ending with `failureLine` of it; else false when the run was cancelled
// meanwhile (not an error: what the step got must then not be used), else
// true after `successLine`.
support::Result<bool> RunUnderSpinner(const support::Context& ctx, const terminal::TerminalHelper& th,
                                      std::string_view title, const std::function<support::error()>& step,
                                      std::string (*failureLine)(const support::error& err),
                                      std::string_view successLine);

}  // namespace quorvex::realdevice
