// Files that the client writes into the project for one step of a run and
// removes once the step is over (the payload archive, the masked copy of the
// job file). They are listed while they exist, so that a process that has to
// end at once (a second interrupt) or that leaves tasks behind as it ends
// removes them first, and no run leaves them in the project.
#pragma once

#include <string>

#include "support/error.h"

namespace quorvex::platform {

// Lists `path`, a file the caller is about to write or has written. Listing
// one path twice lists it once.
void StageFile(const std::string& path);

// Removes the staged file and takes it off the list; the removal's error.
support::error RemoveStagedFile(const std::string& path);

// Takes `path` off the list and leaves the file where it is: it is kept.
void KeepStagedFile(const std::string& path);

// Removes every listed file, whatever writes it still, and empties the list.
void RemoveEveryStagedFile();

}  // namespace quorvex::platform
