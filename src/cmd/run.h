// The run step (Run, declared with the other steps) with the collaborators
// that a test hands in.
#pragma once

#include "cmd/interrupts.h"
#include "cmd/run_wait.h"
#include "cmd/steps.h"
#include "foundation/execute/runner.h"
#include "foundation/httpclient/client.h"
#include "pipeline/core/pipeline.h"

namespace quorvex::cmd {

struct RunDeps {
  // The process's interrupt policy, which the run registers with (and asks
  // whether the console can still be written).
  Interrupts& interrupts;
  const httpclient::ClientFactory& clients;
  execute::ProgramRunner& runner;
  // The waits of the signal path and of the pipeline's end; the product's by
  // default.
  ShutdownTimings shutdown = {};
  core::PipelineWaits pipelineWaits = {};
  // The settings the pre-run step settled, which the run takes as they are;
  // absent, the run reads and checks its own.
  const config::Config* settled = nullptr;
};

// The run step with its collaborators given. `interrupt` ends when the user
// interrupts the program or the system asks it to terminate (the root
// context, or one made from it): the run stops as on a signal then.
support::error runStep(const support::Context& interrupt, cli::Command& cmd, const Args& args, const RunDeps& deps);

}  // namespace quorvex::cmd
