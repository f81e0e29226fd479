// The job summary: built by the job tracker when the job has ended, completed
// by the stage tracker with the stages and per-stage-type statistics, printed
// and saved as `.quorvex/result.json` (JobSummaryManager). The JSON keys (in
// brackets) are those of that file; "omitted" ones are left out when empty.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/json_codec.h"
#include "support/timestamp.h"

namespace quorvex::jobmanager {

// Statistics of one stage type. No JSON keys of their own: the field names.
struct StageStats {
  float StageFailedPercent = 0;
  float StagePassPercent = 0;
  int64_t TotalStage = 0;
};

struct JobSummary {
  std::chrono::nanoseconds TotalTime{0};             // "total_time": the job's duration
  std::chrono::nanoseconds ExecutionTime{0};         // "execution_time"
  int64_t TotalTasks = 0;                            // "total_tasks"
  std::chrono::nanoseconds BuildTimeConsumed{0};     // "build_time_consumed": the tasks' time together
  std::string JobTestExecutionTime;                  // "jobTestExecutionTime": the service's text
  int64_t FailedTasks = 0;                           // "failed_tasks"
  std::map<std::string, StageStats> TotalStageInfo;  // "total_stage_info": by stage type
  std::string Status;                                // "status"
  std::string JobLink;                               // "job_link"
};

// One stage of a task as the service reports it.
struct TaskStageSummary {
  std::string ID;                // "id"
  std::string Type;              // "type"
  std::string Status;            // "status", omitted
  std::string Name;              // "name"
  int64_t RetryNumber = 0;       // "iteration"
  std::string Link;              // "link"
  support::Timestamp CreatedAt;  // "created_at"
  support::Timestamp StartedAt;  // "started_at"
  support::Timestamp UpdatedAt;  // "updated_at"
  int64_t Order = 0;             // "order"
  int64_t TaskNumber = 0;        // "task_number"
};

struct TaskSummary {
  std::string ID;                        // "id"
  std::string OS;                        // "os", omitted
  std::string Status;                    // "status", omitted
  std::string Remark;                    // "remark", omitted
  bool Debug = false;                    // "debug"
  std::string TunnelName;                // "tunnel_name", omitted
  support::Timestamp CreatedAt;          // "created_at"
  support::Timestamp UpdateAt;           // "update_at"
  support::Timestamp StartTime;          // "start_time"
  support::Timestamp EndTime;            // "end_time"
  int64_t GroupNumber = 0;               // "group_number"
  std::vector<TaskStageSummary> Stages;  // "stages"
};

// Counts of one stage type: stage orders seen, and those whose last try passed.
struct PassedAndTotalStages {
  int64_t TotalStages = 0;
  int64_t PassStages = 0;
};

// Stages of each task, by task ID.
using StagesByTask = std::map<std::string, std::vector<TaskStageSummary>>;

// The content of result.json.
struct JobDetailedSummary {
  std::string ID;                    // "id"
  std::string Remark;                // "remark", omitted
  support::Timestamp CreatedAt;      // "created_at"
  support::Timestamp UpdateAt;       // "update_at"
  int64_t GlobalTimeout = 0;         // "global_timeout"
  std::string TunnelName;            // "tunnel_name"
  std::string RunsOn;                // "runson", omitted
  support::Timestamp StartTime;      // "start_time"
  support::Timestamp EndTime;        // "end_time"
  JobSummary Summary;                // "summary"
  std::vector<TaskSummary> Tasks;    // "tasks"
  std::vector<std::string> TestIDs;  // "test_ids"

  // Adds the stages of type "scenario", "prerun", "postrun" and
  // "test_discovery" to the task summaries of their task (stages of other
  // types are skipped) and counts them per type: each stage order of a task
  // once, as passed when its last try passed. A task ID that no summary has
  // still counts. Returns the counts by stage type.
  std::map<std::string, PassedAndTotalStages> UpdateWithStages(const StagesByTask& stages);
};

// One row of the printed summary table.
struct Pair {
  std::string First;
  std::string Second;
};

// The statistics of each stage type with at least one stage: the failed and
// passed shares in percent (computed in double precision, kept as floats) and
// the total.
std::map<std::string, StageStats> ToStageStats(const std::map<std::string, PassedAndTotalStages>& counts);

}  // namespace quorvex::jobmanager

namespace quorvex::support::schema {

#define QVX_JOBMANAGER_RECORD(T)                  \
  template <>                                     \
  struct RecordSchema<jobmanager::T> {            \
    static std::string_view Name() { return #T; } \
    static std::span<const FieldDesc> Fields();   \
  };

QVX_JOBMANAGER_RECORD(StageStats)
QVX_JOBMANAGER_RECORD(JobSummary)
QVX_JOBMANAGER_RECORD(TaskStageSummary)
QVX_JOBMANAGER_RECORD(TaskSummary)
QVX_JOBMANAGER_RECORD(JobDetailedSummary)

#undef QVX_JOBMANAGER_RECORD

}  // namespace quorvex::support::schema
