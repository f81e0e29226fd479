#include "cmd/quick_to_stop.h"

#include <algorithm>

namespace quorvex::cmd {

execute::RunResult QuickToStop::Run(const support::Context& ctx, const execute::RunSpec& spec) {
  execute::RunSpec quick = spec;
  quick.killGrace = std::min(spec.killGrace, kKillGrace);
  return runner_.Run(ctx, quick);
}

}  // namespace quorvex::cmd
