/*
 * Maps stage records and stage lists to their JSON keys through static field tables, turns a stage
 * into its summary entry, and answers fixed-list questions about stage types and statuses. Of all
 * the listed fields, only status is left out when empty.
 */
#include "pipeline/taskstagemanager/task_stage.h"

#include <algorithm>

namespace quorvex::support::schema {

std::span<const FieldDesc> RecordSchema<taskstagemanager::TaskStage>::Fields() {
  using taskstagemanager::TaskStage;
  // The array is static, so the span returned below refers to storage that outlives each call.
  static constexpr FieldDesc kFields[] = {
      JsonField<&TaskStage::ID>("id"),
      JsonField<&TaskStage::Task>("task"),
      JsonField<&TaskStage::Type>("type"),
      JsonField<&TaskStage::Status>("status", kOmitEmpty),
      JsonField<&TaskStage::Name>("name"),
      JsonField<&TaskStage::RetryNumber>("iteration"),
      JsonField<&TaskStage::Order>("order"),
      JsonField<&TaskStage::Link>("link"),
      JsonField<&TaskStage::CreatedAt>("created_at"),
      JsonField<&TaskStage::StartedAt>("started_at"),
      JsonField<&TaskStage::UpdatedAt>("updated_at"),
      JsonField<&TaskStage::GroupNumber>("group_number"),
  };
  return kFields;
}

std::span<const FieldDesc> RecordSchema<taskstagemanager::StageListResponse>::Fields() {
  using taskstagemanager::StageListResponse;
  static constexpr FieldDesc kFields[] = {
      JsonField<&StageListResponse::Status>("status"),
      JsonField<&StageListResponse::Data>("data"),
  };
  return kFields;
}

}  // namespace quorvex::support::schema

namespace quorvex::taskstagemanager {

jobmanager::TaskStageSummary TaskStage::ToTaskStageSummary() const {
  jobmanager::TaskStageSummary s;
  s.ID = ID;
  s.Type = Type;
  s.Status = Status;
  s.Name = Name;
  s.RetryNumber = RetryNumber;
  s.Link = Link;
  s.CreatedAt = CreatedAt;
  s.StartedAt = StartedAt;
  s.UpdatedAt = UpdatedAt;
  s.Order = Order;
  // The summary's task number is the stage's group number under another name.
  s.TaskNumber = GroupNumber;
  return s;
}

int stageTypeOffset(std::string_view type) {
  static constexpr std::string_view kTypes[] = {"prerun",        "postrun",      "scenario", "test_discovery",
                                                "setup-runtime", "context_json", "artefact", "cache-upload"};
  const auto* found = std::find(std::begin(kTypes), std::end(kTypes), type);
  // The result is the found entry's distance from the start: "scenario" gives 2, and an unknown
  // type gives -1.
  return found == std::end(kTypes) ? -1 : static_cast<int>(found - std::begin(kTypes));
}

bool IsHiddenStageType(std::string_view type) {
  // The match is exact and case-sensitive, so "Artefact" is not hidden.
  return type == "artefact" || type == "cache-upload";
}

bool IsStageLogsAvailableStatus(std::string_view status) {
  static constexpr std::string_view kFinished[] = {"failed",  "completed", "skipped", "ostrel_error", "timeout",
                                                   "ignored", "stopped",   "error",   "passed"};
  // The match is exact: "Passed" or "running" gives false.
  return std::find(std::begin(kFinished), std::end(kFinished), status) != std::end(kFinished);
}

}  // namespace quorvex::taskstagemanager
