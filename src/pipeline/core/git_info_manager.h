// The git information of a run as the pipeline holds it: which code the job
// runs (branch, remote, latest commit, CI variables, the diff), gathered
// from the project's repository and sent under the job's ID.
#pragma once

#include <optional>
#include <string>

#include "pipeline/core/git_info.h"
#include "support/context.h"
#include "support/error.h"

namespace quorvex::core {

class GitInfoManager {
 public:
  virtual ~GitInfoManager() = default;

  // The record of the project's repository, or none when it cannot be
  // gathered (no repository, no git); never an error. The git commands it
  // runs stop when `ctx` ends (and then there is no record).
  virtual std::optional<GitInfo> Summary(const support::Context& ctx) = 0;

  // Uploads the diff to `diffLink` and posts the rest of the record under
  // `jobID`.
  virtual support::error UploadGitInfo(const support::Context& ctx, const std::string& jobID, const GitInfo& info,
                                       const std::string& diffLink) = 0;
};

}  // namespace quorvex::core
