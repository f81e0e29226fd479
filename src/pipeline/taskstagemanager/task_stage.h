// One stage of a task as the service reports it (stage queries and stage
// events), and what the client knows about stage types and statuses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/jobmanager/summary.h"
#include "support/json_codec.h"
#include "support/timestamp.h"

namespace quorvex::taskstagemanager {

// JSON keys in brackets; "omitted" ones are left out when empty.
struct TaskStage {
  std::string ID;                // "id"
  std::string Task;              // "task": the task that runs the stage
  std::string Type;              // "type"
  std::string Status;            // "status", omitted
  std::string Name;              // "name": shown, and the name of the stage's log file
  int64_t RetryNumber = 0;       // "iteration": 0 for the first run
  int64_t Order = 0;             // "order": the stage's place in its task
  std::string Link;              // "link": empty while the stage has no log
  support::Timestamp CreatedAt;  // "created_at"
  support::Timestamp StartedAt;  // "started_at"
  support::Timestamp UpdatedAt;  // "updated_at": the end of a finished stage
  int64_t GroupNumber = 0;       // "group_number": the task's number within the job

  // The stage as the summary lists it; its task number is the group number.
  jobmanager::TaskStageSummary ToTaskStageSummary() const;
};

// The sentinel service's list of stages (of one task, or of a whole job).
struct StageListResponse {
  std::string Status;           // "status": "failed" marks an answer that cannot be used
  std::vector<TaskStage> Data;  // "data"
};

// The stage types the client knows, in this order: "prerun", "postrun",
// "scenario", "test_discovery", "setup-runtime", "context_json", "artefact",
// "cache-upload". The position of `type` among them, or -1.
int stageTypeOffset(std::string_view type);

// "artefact" and "cache-upload" stages are never shown, counted or downloaded.
bool IsHiddenStageType(std::string_view type);

// The finished statuses, for which a stage has a log: "failed", "completed",
// "skipped", "ostrel_error", "timeout", "ignored", "stopped", "error",
// "passed".
bool IsStageLogsAvailableStatus(std::string_view status);

}  // namespace quorvex::taskstagemanager

namespace quorvex::support::schema {

template <>
struct RecordSchema<taskstagemanager::TaskStage> {
  static std::string_view Name() { return "TaskStage"; }
  static std::span<const FieldDesc> Fields();
};

template <>
struct RecordSchema<taskstagemanager::StageListResponse> {
  static std::string_view Name() { return "StageListResponse"; }
  static std::span<const FieldDesc> Fields();
};

}  // namespace quorvex::support::schema
