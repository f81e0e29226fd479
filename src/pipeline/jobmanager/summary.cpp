/*
 * Registers the JSON field lists of the five summary records and computes the per-stage-type
 * statistics. UpdateWithStages copies counted stages into their task summaries and counts each
 * stage order of a task once, judged by its last dated try. ToStageStats then turns those counts
 * into failed and passed percentages for the summary's total_stage_info.
 */
#include "pipeline/jobmanager/summary.h"

#include <algorithm>
#include <set>
#include <string_view>

namespace quorvex::support::schema {

std::span<const FieldDesc> RecordSchema<jobmanager::StageStats>::Fields() {
  using jobmanager::StageStats;
  // Function-local static, so the returned span stays valid after the call.
  static constexpr FieldDesc kFields[] = {
      JsonField<&StageStats::StageFailedPercent>("StageFailedPercent"),
      JsonField<&StageStats::StagePassPercent>("StagePassPercent"),
      JsonField<&StageStats::TotalStage>("TotalStage"),
  };
  return kFields;
}

std::span<const FieldDesc> RecordSchema<jobmanager::JobSummary>::Fields() {
  using jobmanager::JobSummary;
  static constexpr FieldDesc kFields[] = {
      JsonField<&JobSummary::TotalTime>("total_time"),
      JsonField<&JobSummary::ExecutionTime>("execution_time"),
      JsonField<&JobSummary::TotalTasks>("total_tasks"),
      JsonField<&JobSummary::BuildTimeConsumed>("build_time_consumed"),
      JsonField<&JobSummary::JobTestExecutionTime>("jobTestExecutionTime"),
      JsonField<&JobSummary::FailedTasks>("failed_tasks"),
      JsonField<&JobSummary::TotalStageInfo>("total_stage_info"),
      JsonField<&JobSummary::Status>("status"),
      JsonField<&JobSummary::JobLink>("job_link"),
  };
  return kFields;
}

std::span<const FieldDesc> RecordSchema<jobmanager::TaskStageSummary>::Fields() {
  using jobmanager::TaskStageSummary;
  static constexpr FieldDesc kFields[] = {
      JsonField<&TaskStageSummary::ID>("id"),
      JsonField<&TaskStageSummary::Type>("type"),
      JsonField<&TaskStageSummary::Status>("status", kOmitEmpty),
      JsonField<&TaskStageSummary::Name>("name"),
      JsonField<&TaskStageSummary::RetryNumber>("iteration"),
      JsonField<&TaskStageSummary::Link>("link"),
      JsonField<&TaskStageSummary::CreatedAt>("created_at"),
      JsonField<&TaskStageSummary::StartedAt>("started_at"),
      JsonField<&TaskStageSummary::UpdatedAt>("updated_at"),
      JsonField<&TaskStageSummary::Order>("order"),
      JsonField<&TaskStageSummary::TaskNumber>("task_number"),
  };
  return kFields;
}

std::span<const FieldDesc> RecordSchema<jobmanager::TaskSummary>::Fields() {
  using jobmanager::TaskSummary;
  static constexpr FieldDesc kFields[] = {
      JsonField<&TaskSummary::ID>("id"),
      JsonField<&TaskSummary::OS>("os", kOmitEmpty),
      JsonField<&TaskSummary::Status>("status", kOmitEmpty),
      JsonField<&TaskSummary::Remark>("remark", kOmitEmpty),
      JsonField<&TaskSummary::Debug>("debug"),
      JsonField<&TaskSummary::TunnelName>("tunnel_name", kOmitEmpty),
      JsonField<&TaskSummary::CreatedAt>("created_at"),
      JsonField<&TaskSummary::UpdateAt>("update_at"),
      JsonField<&TaskSummary::StartTime>("start_time"),
      JsonField<&TaskSummary::EndTime>("end_time"),
      JsonField<&TaskSummary::GroupNumber>("group_number"),
      JsonField<&TaskSummary::Stages>("stages"),
  };
  return kFields;
}

std::span<const FieldDesc> RecordSchema<jobmanager::JobDetailedSummary>::Fields() {
  using jobmanager::JobDetailedSummary;
  static constexpr FieldDesc kFields[] = {
      JsonField<&JobDetailedSummary::ID>("id"),
      JsonField<&JobDetailedSummary::Remark>("remark", kOmitEmpty),
      JsonField<&JobDetailedSummary::CreatedAt>("created_at"),
      JsonField<&JobDetailedSummary::UpdateAt>("update_at"),
      JsonField<&JobDetailedSummary::GlobalTimeout>("global_timeout"),
      JsonField<&JobDetailedSummary::TunnelName>("tunnel_name"),
      JsonField<&JobDetailedSummary::RunsOn>("runson", kOmitEmpty),
      JsonField<&JobDetailedSummary::StartTime>("start_time"),
      JsonField<&JobDetailedSummary::EndTime>("end_time"),
      JsonField<&JobDetailedSummary::Summary>("summary"),
      JsonField<&JobDetailedSummary::Tasks>("tasks"),
      JsonField<&JobDetailedSummary::TestIDs>("test_ids"),
  };
  return kFields;
}

}  // namespace quorvex::support::schema

namespace quorvex::jobmanager {
namespace {

// The stage types that the summary shows and counts.
bool IsCountedType(std::string_view type) {
  return type == "scenario" || type == "prerun" || type == "postrun" || type == "test_discovery";
}

bool IsPassedStatus(std::string_view status) {
  return status == "completed" || status == "skipped" || status == "ignored" || status == "passed";
}

// Whether the last try of stage order `order` passed: the last stage of the
// list with that order and a creation time decides.
bool LastTryPassed(const std::vector<TaskStageSummary>& stages, int64_t order) {
  // Keeps overwriting, so the latest matching stage in list order wins, whatever its type; stages
  // with a zero creation time are never chosen. Example: order 2 as [failed at t1, passed at t2]
  // counts as passed, and [passed at t1, failed with zero time] also counts as passed.
  const TaskStageSummary* last = nullptr;
  for (const auto& stage : stages) {
    if (stage.Order == order && !stage.CreatedAt.IsZero()) last = &stage;
  }
  // When no dated stage has that order, the order counts as not passed.
  return last != nullptr && IsPassedStatus(last->Status);
}

}  // namespace

std::map<std::string, PassedAndTotalStages> JobDetailedSummary::UpdateWithStages(const StagesByTask& stages) {
  std::map<std::string, PassedAndTotalStages> counts;
  for (const auto& [taskID, list] : stages) {
    // Reset per task, so the same order in two tasks counts twice; shared by all types of one
    // task, so a second type at an already seen order is not counted.
    std::set<int64_t> seenOrders;
    for (const auto& stage : list) {
      if (!IsCountedType(stage.Type)) continue;
      // Every retry of a stage is attached, though only the order's first occurrence is counted
      // below; every summary with a matching ID gets a copy.
      for (auto& task : Tasks) {
        if (task.ID == taskID) task.Stages.push_back(stage);
      }
      if (!seenOrders.insert(stage.Order).second) continue;
      PassedAndTotalStages& c = counts[stage.Type];
      c.TotalStages += 1;
      // The outcome comes from the whole list, not from this stage, which is only the first of its
      // order.
      if (LastTryPassed(list, stage.Order)) c.PassStages += 1;
    }
  }
  return counts;
}

std::map<std::string, StageStats> ToStageStats(const std::map<std::string, PassedAndTotalStages>& counts) {
  std::map<std::string, StageStats> out;
  for (const auto& [type, c] : counts) {
    // Skips empty counts so the division below never sees zero.
    if (c.TotalStages <= 0) continue;
    const double total = static_cast<double>(c.TotalStages);
    const double passed = static_cast<double>(c.PassStages);
    // Example: 4 stages with 3 passed give 25 failed, 75 passed, total 4; 3 with 1 passed give
    // about 66.67 and 33.33.
    out[type] = StageStats{static_cast<float>((total - passed) * 100 / total), static_cast<float>(100 * passed / total),
                           c.TotalStages};
  }
  return out;
}

}  // namespace quorvex::jobmanager
