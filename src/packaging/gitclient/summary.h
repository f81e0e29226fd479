// The git record of a run: which code the job runs, gathered by running git
// in the repository (REPO_DIR, else the working directory) and from the CI
// system's variables.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/core/git_info.h"
#include "support/context.h"
#include "foundation/execute/fwd.h"
#include "foundation/config/fwd.h"
#include "foundation/lumber/fwd.h"
#include "platform/fwd.h"

namespace quorvex::gitclient {

// The CI variables copied into the record, in this order, when set and not
// empty.
inline constexpr std::string_view kCIVariables[] = {"CI",
                                                    "ENV",
                                                    "USER",
                                                    "GIT_COMMIT",
                                                    "GIT_BRANCH",
                                                    "GITHUB_SHA",
                                                    "GITHUB_REF",
                                                    "CIRCLE_SHA1",
                                                    "CIRCLE_BRANCH",
                                                    "CI_COMMIT_SHA",
                                                    "CI_COMMIT_REF_NAME",
                                                    "CI_REPOSITORY_URL",
                                                    "TRAVIS_COMMIT",
                                                    "TRAVIS_BRANCH",
                                                    "TF_BUILD",
                                                    "BUILD_SOURCEVERSION",
                                                    "BUILD_SOURCEBRANCHNAME",
                                                    "BUILD_REPOSITORY_URI"};

// The repository's user, branch and remote as git's configuration gives them.
struct GitConfig {
  std::string Name = "unknown";
  std::string Email = "unknown";
  std::string Branch;
  std::string Remote;
};

// `git config --list` read into a map: each line split at its first "=",
// lines without one left out, a later line of a name winning.
std::map<std::string, std::string> ParseConfigList(const std::string& output);

// The user, the branch's remote URL ("remote.<branch.<branch>.remote>.url")
// and the branch from the configuration list.
GitConfig ConfigFrom(const std::map<std::string, std::string>& list, std::string branch);

// The CI overrides: with TF_BUILD exactly "True" its branch and repository
// variables (each when set); then, with CI exactly "true", CI_REPOSITORY_URL
// as the remote when set.
void UpdateConfig(GitConfig& config, const std::map<std::string, std::string>& env);

// The current local time as RFC 3339 with seconds and the zone offset.
std::string LocalTimeRFC3339(std::chrono::system_clock::time_point now);

// What Summary reads; each must outlive the call.
struct SummaryDeps {
  const config::Config& cfg;  // the target directory
  lumber::Logger& logger;
  const platform::Environment& env;  // REPO_DIR and the CI variables
  execute::ProgramRunner& runner;    // runs git
};

// The record, or none when git is not on the search path, the folder is not
// a repository, or any step fails; never an error.
std::optional<core::GitInfo> Summary(const support::Context& ctx, const SummaryDeps& deps);

}  // namespace quorvex::gitclient
