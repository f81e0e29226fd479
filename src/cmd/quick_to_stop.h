// The program runner of the commands that an interrupt must end within two
// seconds, programs included.
#pragma once

#include "foundation/execute/runner.h"

namespace quorvex::cmd {

// Gives each program at most a second to stop, once it is asked to, before
// its process group is killed: a program that ignores the request must not
// hold an interrupted command.
class QuickToStop final : public execute::ProgramRunner {
 public:
  explicit QuickToStop(execute::ProgramRunner& runner) : runner_(runner) {}
  execute::RunResult Run(const support::Context& ctx, const execute::RunSpec& spec) override;

 private:
  execute::ProgramRunner& runner_;
};

}  // namespace quorvex::cmd
