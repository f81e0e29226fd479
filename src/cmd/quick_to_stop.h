// The program runner of a command that must end within two seconds of an
// interrupt, programs included: each program it starts gets at most a
// second to stop before its process group is killed, so that a tool deaf to
// the signal still lets the command end in time.
#pragma once

#include <chrono>

#include "foundation/execute/runner.h"

namespace quorvex::cmd {

class QuickToStop final : public execute::ProgramRunner {
 public:
  static constexpr std::chrono::milliseconds kKillGrace{1000};

  explicit QuickToStop(execute::ProgramRunner& runner) : runner_(runner) {}
  execute::RunResult Run(const support::Context& ctx, const execute::RunSpec& spec) override;

 private:
  execute::ProgramRunner& runner_;
};

}  // namespace quorvex::cmd
