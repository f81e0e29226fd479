// Where a managed executable (a helper the client downloads and keeps, such
// as the upload tool) lives.
#pragma once

#include <string>
#include <string_view>
#include "foundation/config/fwd.h"
#include "foundation/execute/fwd.h"
#include "support/fwd.h"

namespace quorvex::downloads {

// The path of a managed executable: in the work folder of the target
// directory, with the platform's executable suffix. In docker mode the
// program of that name on the search path is used when it answers for its
// version (asked through `runner`, bounded by `ctx` and the probe's time
// limit); otherwise the work-folder path without suffix. Never fails; a
// target-directory error leaves the path relative.
std::string GetDependencyBinaryPath(const support::Context& ctx, execute::ProgramRunner& runner,
                                    const config::Config& cfg, std::string_view name);
// The same from an already known target directory.
std::string GetDependencyBinaryPath(const support::Context& ctx, execute::ProgramRunner& runner,
                                    const std::string& targetDirectory, std::string_view name);

}  // namespace quorvex::downloads
