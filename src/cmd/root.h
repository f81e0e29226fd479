// The program's command tree: the root command, which performs one run, and
// the sub-commands `analyze`, `serve` and `update`, with every flag.
#pragma once

#include <memory>

#include "cmd/interrupts.h"
#include "support/cli/command.h"
#include "support/context.h"
#include "support/error.h"

namespace quorvex::cmd {

// A new tree on every call: the root with its three sub-commands attached.
// Every step gets the process's root context (`interrupts.Root()`), which
// the first interrupt, terminate or hang-up signal cancels; the run step
// (also the one `analyze --remote` calls) registers with `interrupts`.
std::unique_ptr<cli::Command> RootCommand(Interrupts& interrupts);

std::unique_ptr<cli::Command> AnalyzeCommand(Interrupts& interrupts);
std::unique_ptr<cli::Command> ServeCommand(const support::Context& ctx);
std::unique_ptr<cli::Command> UpdateCommand(const support::Context& ctx);

// The persistent flags of the root, of `analyze` and of `serve`, as the
// settings table declares them.
void AttachCLIFlags(cli::Command& cmd);
void AttachAnalyzeCLIFlags(cli::Command& cmd);
void AttachServerCLIFlags(cli::Command& cmd);

// The process exit status for the error a command returned: nil 0, an exit
// error its own status (a restarted child's, a fatal failure's), a job that
// ended aborted 2, a parent whose restarted child ended well 0, any other
// error 1.
int ExitStatus(const support::error& err);

}  // namespace quorvex::cmd
