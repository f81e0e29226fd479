// What the task queries answer and what the job tracker tells the stage
// tracker about tasks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/timestamp.h"

namespace quorvex::jobmanager {

// The tasks of a job in one status, in the job's task order.
struct TaskInfo {
  std::vector<std::string> RemarkTask;  // the remark of each task of Tasks, at the same position
  std::string RemarkJob;                // the job's remark
  std::vector<std::string> Tasks;       // the task IDs
};

// Types of TaskAlert.
inline constexpr std::string_view kAlertStart = "start";                            // a task newly seen
inline constexpr std::string_view kAlertStopTrackingStages = "stopTrackingStages";  // the job has ended
inline constexpr std::string_view kAlertRetryTrackingStage = "retryTrackingStage";  // the stage tracker's next pass

// An alert on TaskAlertQueue. Control alerts leave TaskID empty.
struct TaskAlert {
  std::string TaskID;
  std::string JobID;
  std::string Type;
  int64_t TaskNumber = 0;        // the task's group number
  support::Timestamp StartTime;  // of the task when first seen; carried, not read
  support::Timestamp EndTime;
};

}  // namespace quorvex::jobmanager
