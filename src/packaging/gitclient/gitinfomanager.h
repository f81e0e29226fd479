// The git information of a run as the pipeline holds it: the record gathered
// from the repository, the diff uploaded to the link of the job-creation
// answer, and the rest of the record posted to the sentinel service under the
// job's ID.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "pipeline/core/git_info_manager.h"
#include "foundation/execute/fwd.h"
#include "foundation/config/fwd.h"
#include "foundation/httpclient/fwd.h"
#include "foundation/lumber/fwd.h"
#include "platform/fwd.h"
#include "pipeline/core/fwd.h"

namespace quorvex::gitclient {

// The diff's file name in the upload's private temporary folder.
inline constexpr std::string_view kDiffFileName = "git.diff";

class gitInfoManager final : public core::GitInfoManager {
 public:
  // What the manager borrows; each must outlive it.
  struct Deps {
    const config::Config& cfg;  // Env, User, Key, the target directory
    lumber::Logger& logger;
    const httpclient::ClientFactory& clients;
    core::StorageFactory& storage;                                // the diff's upload
    const platform::Environment& env;                             // REPO_DIR and the CI variables
    execute::ProgramRunner& runner;                               // runs git
    std::chrono::milliseconds timeout{std::chrono::seconds(60)};  // per attempt of the post
  };
  explicit gitInfoManager(Deps deps) : deps_(deps) {}

  std::optional<core::GitInfo> Summary(const support::Context& ctx) override;

  // Writes the diff to "git.diff" in a private temporary folder (mode 0600,
  // removed afterwards) and uploads it to `diffLink`, then POSTs the record
  // without its diff and without credentials in its URLs to
  // <SENTINEL_HOST>/v1.0/job/<job ID>/gitinfo with the account's basic
  // authentication. Status 200 is success.
  support::error UploadGitInfo(const support::Context& ctx, const std::string& jobID, const core::GitInfo& info,
                               const std::string& diffLink) override;

 private:
  Deps deps_;
};

}  // namespace quorvex::gitclient
