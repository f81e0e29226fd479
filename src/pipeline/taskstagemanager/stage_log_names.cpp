/*
 * Hands out stage log paths in the order asked and keeps the file-system key of each one given, so
 * a later stage whose path would land on an earlier stage's file gets a numbered name in the same
 * folder instead.
 */
#include "pipeline/taskstagemanager/stage_log_names.h"

#include <filesystem>

#include "foundation/fileutils/fileutils.h"
#include "pipeline/taskstagemanager/stage_logs.h"
#include "platform/file_names.h"
#include "support/format.h"
#include "support/utf8_path.h"

namespace quorvex::taskstagemanager {

support::Result<std::string> StageLogNames::Give(const std::string& logsFolder, const std::string& jobID,
                                                 const TaskStage& stage) {
  QVX_TRY_ASSIGN(const std::string path, StageLogPath(logsFolder, jobID, stage));
  // insert's second is false when an equal key was already given; only then is a numbered name
  // sought.
  if (given_.insert(platform::FileNameKey(path)).second) return path;
  const std::filesystem::path wanted = support::Utf8Path(path);
  const std::string name = wanted.filename().string();
  for (int k = 1;; ++k) {
    // k counts up from 1 with no bound. NameFromService may reshape the candidate, so each result
    // is checked against given_ in turn, and an error from it ends the search.
    QVX_TRY_ASSIGN(const std::string other, fileutils::NameFromService(support::Sprintf("%s_%d", name, k)));
    std::string free = (wanted.parent_path() / support::Utf8Path(other)).string();
    if (given_.insert(platform::FileNameKey(free)).second) return free;
  }
}

}  // namespace quorvex::taskstagemanager
