/*
 * Caps the kill grace of every program run at one second.
 */
#include "cmd/quick_to_stop.h"

#include <algorithm>
#include <chrono>

namespace quorvex::cmd {

execute::RunResult QuickToStop::Run(const support::Context& ctx, const execute::RunSpec& spec) {
  execute::RunSpec quick = spec;
  // A shorter grace such as 300 ms is kept; 5 s becomes 1 s.
  quick.killGrace = std::min(spec.killGrace, std::chrono::milliseconds(1000));
  return runner_.Run(ctx, quick);
}

}  // namespace quorvex::cmd
