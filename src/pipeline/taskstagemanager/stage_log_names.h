// The files of one run's stage logs, so that no log replaces another.
#pragma once

#include <set>
#include <string>

#include "pipeline/taskstagemanager/task_stage.h"
#include "support/result.h"

namespace quorvex::taskstagemanager {

// Gives each shown stage the path of its log, in the order the stages are
// shown, so that which log gets which file depends on that order alone,
// never on how the downloads overlap. Paths are told apart as the file
// system tells them apart (platform::FileNameKey): where two stages' names
// make one file (the same name, task and attempt; on Windows, names that
// differ in letters' case alone, "Build" and "build"), the later stage's log
// is "<name>_<k>" with the first k that is free. One thread gives them.
class StageLogNames {
 public:
  // StageLogPath's path for `stage`, or, when an earlier stage has it, the
  // first free "<name>_<k>" in the same folder (named again through
  // fileutils::NameFromService, which keeps it to a file name's length).
  support::Result<std::string> Give(const std::string& logsFolder, const std::string& jobID, const TaskStage& stage);

 private:
  std::set<std::string> given_;  // keys of the paths given
};

}  // namespace quorvex::taskstagemanager
