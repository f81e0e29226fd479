// Where a stage's log is saved: <logs folder>/<job ID>/scenarios/<name> for a
// scenario stage, <logs folder>/<job ID>/tasks/<task ID>/<name> for any other.
#pragma once

#include <string>

#include "pipeline/taskstagemanager/task_stage.h"
#include "support/result.h"

namespace quorvex::taskstagemanager {

// The log file's name from the stage's name: characters followed by "]" that
// are not letters, digits, blanks, "/" to "[" or a backslash are dropped with
// those brackets; < > : , / \ * ? and the double quote become "-"; the result
// is cut (between characters) to 255 bytes, less the "-retry-<attempt>" that a
// stage run again gets after it, so that the whole stays one file name. No
// extension.
support::Result<std::string> StageLogFileName(const TaskStage& stage);

// The log file's path. A job ID, task ID or file name that is empty, "." or
// "..", or holds a path separator or a drive mark, would lead elsewhere and
// is refused with an error that names it.
support::Result<std::string> StageLogPath(const std::string& logsFolder, const std::string& jobID,
                                          const TaskStage& stage);

}  // namespace quorvex::taskstagemanager
