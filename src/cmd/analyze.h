// The parts of the analyze step (RunAnalyze, declared with the other steps)
// that a test drives on their own: the step with the collaborators it calls
// handed in.
#pragma once

#include "cmd/interrupts.h"
#include "cmd/steps.h"
#include "foundation/execute/runner.h"
#include "foundation/httpclient/client.h"
#include "platform/address_lookup.h"

namespace quorvex::cmd {

// The root command's run step as `analyze --remote` calls it for the demo
// job: with the analyze command, so that it reads analyze's flags.
class RunStep {
 public:
  virtual ~RunStep() = default;
  virtual support::error Run(const support::Context& ctx, cli::Command& cmd, const Args& args) = 0;
};

// The root command's run step, which settles its own settings, watches the
// context it is handed and registers with `interrupts`.
class RootRunStep final : public RunStep {
 public:
  explicit RootRunStep(Interrupts& interrupts) : interrupts_(interrupts) {}
  support::error Run(const support::Context& ctx, cli::Command& cmd, const Args& args) override;

 private:
  Interrupts& interrupts_;
};

struct AnalyzeDeps {
  RunStep& runStep;
  const httpclient::ClientFactory& clients;
  execute::ProgramRunner& runner;
  const platform::AddressResolver& resolver = platform::SystemAddressResolver();
  std::FILE* out = stdout;
};

// What `analyze` returns when an interrupt or terminate signal ended it
// before the analysis was done.
extern const support::error ErrAnalysisInterrupted;

// RunAnalyze with its collaborators given.
support::error runAnalyze(const support::Context& ctx, cli::Command& cmd, const Args& args, const AnalyzeDeps& deps);

}  // namespace quorvex::cmd
