// Files that the client writes for one step of a run: those it removes once
// the step is over (the payload archive, the masked copy of the job file) and
// those it renames into place once they are whole (a download, written beside
// its destination). Each is a StagedFile, held by what made it, which removes
// the file when it goes unless the file was kept or moved into place. Behind
// the objects, a process-wide list names every file while its object holds
// it, so that a process that has to end at once (a second interrupt) or that
// leaves tasks behind as it ends removes them first, and no run leaves them
// in the project.
#pragma once

#include <string>

#include "support/error.h"

namespace quorvex::platform {

class StagedFile {
 public:
  // Holds no file.
  StagedFile() = default;
  // Holds `path`, a file the caller is about to write, and lists it.
  explicit StagedFile(std::string path);
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&& other) noexcept;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  // Removes the file it holds, if any; an error of the removal is dropped.
  ~StagedFile();

  // The file held; empty when it holds none.
  const std::string& path() const { return path_; }

  // Removes the file now and takes it off the list; the removal's error. It
  // holds no file afterwards.
  support::error Remove();

  // Takes the file off the list and leaves it where it is. It holds no file
  // afterwards.
  void Keep();

  // Renames the file over `target` (in the same folder) in one step and takes
  // it off the list. On failure the file is removed and `target` stays as it
  // was. It holds no file afterwards.
  support::error Commit(const std::string& target);

 private:
  std::string path_;
};

// Removes every listed file, whatever writes it still, and empties the list.
void RemoveEveryStagedFile();

}  // namespace quorvex::platform
