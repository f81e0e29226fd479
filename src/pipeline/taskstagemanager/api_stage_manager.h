// The polling stage tracker: learns of each task from the polling job
// tracker's alerts and asks the sentinel service for the stages of every
// known task, pass after pass, until the job has ended and every reported
// stage has been taken in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/taskstagemanager/shared_manager.h"
#include "support/result.h"

namespace quorvex::taskstagemanager {

class APIStageManager final : public taskStageManager {
 public:
  explicit APIStageManager(Deps deps) : taskStageManager(deps) {}
  ~APIStageManager() override { StopTasks(); }

  // Returns when its loop ends, while its summary task and download tasks
  // may still hold their shares of `wg`. Ends without error by its stop rule (the stop alert has come and every
  // stage reported has been shown), after idleLimit without an alert, or
  // when `ctx` ends while it waits. Errors: "ERR::STG::POL" (a stage query
  // that cannot be made, or retryBudget unusable answers in a row),
  // "ERR:HTTP:HOST" (retryBudget failed sends in a row), and the context's
  // error when the run ends during a query.
  support::error TrackTaskStage(const support::Context& ctx, support::WaitGroup& wg,
                                const std::shared_ptr<JobModelQueue>& jobModels,
                                const std::shared_ptr<jobmanager::SummaryQueue>& summaries) override;

 private:
  // The stage list of one task. `budget` counts the failed tries left and is
  // refilled by an answer that can be used.
  support::Result<StageListResponse> QueryStages(const support::Context& ctx, const std::string& sentinelBase,
                                                 const std::string& taskID, int& budget) const;
  // Pass after pass until the stop rule holds, the run ends or no alert
  // comes for idleLimit.
  support::error Follow(Call& call, const std::string& sentinelBase);

  // The parts of Follow.
  struct FollowState;
  // The alerts that came before the next pass; none when the run ended or,
  // before the first pass, nothing came for idleLimit.
  std::optional<std::vector<jobmanager::TaskAlert>> nextAlerts(const support::Context& ctx, bool passDue) const;
  void startProgressOnce(Call& call, FollowState& state) const;
  // New tasks join the tracked ones; the stop alert is noted.
  static void TakeAlerts(Call& call, std::vector<jobmanager::TaskAlert> alerts, FollowState& state);
  // Asks for the task's stages, keeps them for the summary and shows each
  // stage whose logs have become available.
  support::error followTask(Call& call, const std::string& sentinelBase, const jobmanager::TaskAlert& task,
                            FollowState& state);
  // The stages of every task, hidden ones left out.
  static int64_t VisibleStageCount(Call& call);
  static size_t ReportedStages(const FollowState& state);
};

}  // namespace quorvex::taskstagemanager
