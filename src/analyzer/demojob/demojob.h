// The demo job of `analyze --remote`: a fixed, tiny job file that the run
// step runs untracked, so that a user sees a first job run from end to end.
#pragma once

#include <string>
#include <string_view>

#include "support/result.h"

namespace quorvex::demojob {

inline constexpr std::string_view kFileName = "quorvix_demo.yml";

class demoJob {
 public:
  explicit demoJob(std::string targetDirectory) : dir_(std::move(targetDirectory)) {}

  // Writes the job file into the target directory's work folder (made 0755
  // when missing) with mode 0644, or, when that folder cannot be made or is
  // not a folder, into a private temporary folder of its own; returns the
  // file's path.
  support::Result<std::string> CreateYml() const;

 private:
  std::string dir_;
};

inline demoJob NewDemoJob(std::string targetDirectory) {
  return demoJob(std::move(targetDirectory));
}

}  // namespace quorvex::demojob
