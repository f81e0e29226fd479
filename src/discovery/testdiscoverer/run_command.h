// Runs a discovery command with its output captured: a whole command line
// through the system shell, or a program whose arguments reach it whole.
#pragma once

#include <string>
#include <vector>

#include "foundation/execute/execute.h"
#include "support/context.h"

namespace quorvex::lumber {
class Logger;
}

namespace quorvex::testdiscoverer {

// With no `args`, `cmd` is one command line for the shell. Otherwise each
// argument is quoted for the shell after `cmd`, so that values from the job
// file or a builder stay single arguments. The command ends with `ctx`.
execute::ExecResult RunCommand(const support::Context& ctx, lumber::Logger& logger, const std::string& cmd,
                               const std::vector<std::string>& args, const std::string& cwd);

}  // namespace quorvex::testdiscoverer
