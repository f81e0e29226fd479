// The user's data file as it was before the builder rewrote it, kept in the
// work folder of the target directory (".quorvex/datajson"): the bytes, and a
// small record of which file they belong to and of what the builder wrote in
// their place. The record is written after the bytes and removed before them,
// so a run killed at any point leaves either nothing to do or a complete copy
// for the next run to put back. A run holds a lock on the copy from the
// rewrite until it has put the file back, so that a second run in the same
// folder neither restores the file under the first nor builds over it.
#pragma once

#include <optional>
#include <string>

#include "platform/file_lock.h"
#include "support/error.h"
#include "foundation/lumber/fwd.h"

namespace quorvex::datajsonmanager {

class OriginalCopy {
 public:
  OriginalCopy(std::string targetDir, lumber::Logger& logger);

  // Keeps the bytes of the data file at `relative` (inside the target
  // directory) and records that `built` is about to take their place. Fails
  // while another run holds its own copy.
  support::error Keep(const std::string& relative, const std::string& built);
  // Forgets a copy whose rewrite did not happen.
  void Discard();
  // Puts a kept copy back, whether this run or an earlier one that ended
  // without doing so made it. Nil when there is none, or when it belongs to
  // a run that is still going.
  support::error PutBack();

  // Where the bytes are kept.
  std::string BytesPath() const;

 private:
  std::string RecordPath() const;
  std::string LockPath() const;
  support::error Restore();

  std::string targetDir_;
  lumber::Logger& logger_;
  std::optional<platform::FileLock> lock_;  // held while this run's copy is kept
};

}  // namespace quorvex::datajsonmanager
