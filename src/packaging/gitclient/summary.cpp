#include "packaging/gitclient/summary.h"

#include <sstream>

#include "foundation/config/config.h"
#include "packaging/gitclient/git_command.h"
#include "platform/file_tree.h"
#include "platform/local_time.h"
#include "platform/system.h"
#include "support/strings.h"
#include "support/timestamp.h"

namespace quorvex::gitclient {

namespace {

// The fields of one commit, one a line; the last line "." keeps empty
// trailing fields from being trimmed away with the output's white space.
constexpr std::string_view kCommitFormat = "--format=%H\n%an\n%ae\n%aI\n%cn\n%ce\n%cI\n%D\n%P\n.";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

support::Result<core::GitCommit> CommitInfo(const GitCommand& git, const std::string& revision, bool withParents) {
  QVX_TRY_ASSIGN(std::string fields, git.Run({"show", "-s", std::string(kCommitFormat), revision}));
  QVX_TRY_ASSIGN(std::string body, git.Run({"show", "-s", "--format=%B", revision}));
  const std::vector<std::string> lines = Lines(fields);
  if (lines.size() < 9) return support::New("unexpected output from git command");
  core::GitCommit commit;
  commit.Sha = lines[0];
  commit.AuthorName = lines[1];
  commit.AuthorEmail = lines[2];
  commit.AuthoredDate = lines[3];
  commit.CommitterName = lines[4];
  commit.CommitterEmail = lines[5];
  commit.CommittedDate = lines[6];
  commit.RefNames = lines[7];
  commit.Body = body;
  if (withParents) {
    for (const std::string& parent : Words(lines[8])) {
      auto info = CommitInfo(git, parent, false);
      // A parent that cannot be read leaves the commit without parents.
      if (!info.ok()) {
        commit.Parents.clear();
        break;
      }
      commit.Parents.push_back(std::move(*info));
    }
  }
  return commit;
}

// The CI variables that are set and not empty.
std::map<std::string, std::string> CIVariables(const platform::Environment& env) {
  std::map<std::string, std::string> out;
  for (std::string_view name : kCIVariables) {
    auto value = env.Get(name);
    if (value && !value->empty()) out[std::string(name)] = *value;
  }
  return out;
}

// The target directory as an absolute path.
support::Result<std::string> WorkingFolder(const config::Config& cfg) {
  QVX_TRY_ASSIGN(const std::string target, cfg.GetTargetDirectory());
  return platform::AbsolutePath(target);
}

// The branch checked out and git's configuration for it, with the CI's overrides.
support::Result<GitConfig> RepositoryConfig(const GitCommand& git, const std::map<std::string, std::string>& env) {
  QVX_TRY_ASSIGN(std::string branch, git.Run({"rev-parse", "--abbrev-ref", "HEAD"}));
  QVX_TRY_ASSIGN(const std::string list, git.Run({"config", "--list"}));
  GitConfig config = ConfigFrom(ParseConfigList(list), std::move(branch));
  UpdateConfig(config, env);
  return config;
}

// What the latest commit changed; a merge commit's change is what its second
// parent brought to the first.
support::Result<std::string> CommitDiff(const GitCommand& git, const core::GitCommit& latest) {
  if (latest.Parents.size() == 2) return git.Run({"diff", latest.Parents[0].Sha + "..." + latest.Parents[1].Sha});
  return git.Run({"show", "--format=", "HEAD"});
}

// Uncommitted changes described as a commit of their own on top of the
// latest one, by the configured user, now.
core::GitCommit WorkingChanges(const GitConfig& config, core::GitCommit latest) {
  core::GitCommit dirty;
  dirty.Sha = "dirty";
  dirty.Body = "dirty";
  dirty.AuthorName = config.Name;
  dirty.AuthorEmail = config.Email;
  dirty.CommitterName = config.Name;
  dirty.CommitterEmail = config.Email;
  dirty.AuthoredDate = dirty.CommittedDate = LocalTimeRFC3339(std::chrono::system_clock::now());
  dirty.RefNames = "grafted";
  dirty.Parents.push_back(std::move(latest));
  return dirty;
}

// The latest commit and its change, or, when the working tree differs from
// it, the working changes on top of it and their difference.
support::error ReadLatestChange(const GitCommand& git, const GitConfig& config, core::GitInfo& info) {
  QVX_TRY_ASSIGN(core::GitCommit latest, CommitInfo(git, "HEAD", true));
  QVX_TRY_ASSIGN(std::string commitDiff, CommitDiff(git, latest));
  QVX_TRY_ASSIGN(std::string workingDiff, git.Run({"diff", "HEAD"}));
  if (workingDiff.empty()) {
    info.LatestCommit = std::move(latest);
    info.Diff = std::move(commitDiff);
  } else {
    info.LatestCommit = WorkingChanges(config, std::move(latest));
    info.Diff = std::move(workingDiff);
  }
  return nullptr;
}

// The record, step by step; the first step that fails ends it.
support::Result<core::GitInfo> GatherInfo(const GitCommand& git, const config::Config& cfg,
                                          std::map<std::string, std::string> env) {
  core::GitInfo info;
  QVX_TRY_ASSIGN(info.GitVersion, git.Run({"--version"}));
  QVX_TRY_ASSIGN(info.Pwd, WorkingFolder(cfg));
  QVX_TRY_ASSIGN(const GitConfig config, RepositoryConfig(git, env));
  QVX_TRY(ReadLatestChange(git, config, info));
  info.Env = std::move(env);
  info.RemoteURL = config.Remote;
  info.Branch = config.Branch;
  return info;
}

}  // namespace

std::map<std::string, std::string> ParseConfigList(const std::string& output) {
  std::map<std::string, std::string> out;
  for (const std::string& raw : Lines(output)) {
    const std::string line = support::TrimSpace(raw);
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

GitConfig ConfigFrom(const std::map<std::string, std::string>& list, std::string branch) {
  GitConfig config;
  config.Branch = std::move(branch);
  if (auto it = list.find("user.name"); it != list.end()) config.Name = it->second;
  if (auto it = list.find("user.email"); it != list.end()) config.Email = it->second;
  if (auto remote = list.find("branch." + config.Branch + ".remote"); remote != list.end()) {
    if (auto url = list.find("remote." + remote->second + ".url"); url != list.end()) config.Remote = url->second;
  }
  return config;
}

void UpdateConfig(GitConfig& config, const std::map<std::string, std::string>& env) {
  auto value = [&](const char* name) -> const std::string* {
    auto it = env.find(name);
    return it == env.end() ? nullptr : &it->second;
  };
  if (const std::string* tf = value("TF_BUILD"); tf && *tf == "True") {
    if (const std::string* branch = value("BUILD_SOURCEBRANCHNAME")) config.Branch = *branch;
    if (const std::string* uri = value("BUILD_REPOSITORY_URI")) config.Remote = *uri;
  }
  if (const std::string* ci = value("CI"); ci && *ci == "true") {
    if (const std::string* url = value("CI_REPOSITORY_URL")) config.Remote = *url;
  }
}

std::string LocalTimeRFC3339(std::chrono::system_clock::time_point now) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(now);
  const platform::LocalTime local = platform::ToLocalTime(std::chrono::system_clock::to_time_t(seconds));
  return support::Timestamp::InZone(seconds, static_cast<int32_t>(local.utcOffsetSeconds)).Format();
}

std::optional<core::GitInfo> Summary(const support::Context& ctx, const SummaryDeps& deps) {
  const std::string gitPath = FindGit();
  if (gitPath.empty()) return std::nullopt;
  const GitCommand git(ctx, deps.runner, gitPath, deps.env.Get("REPO_DIR").value_or(""));
  auto info = GatherInfo(git, deps.cfg, CIVariables(deps.env));
  if (!info.ok()) return std::nullopt;
  return std::move(*info);
}

}  // namespace quorvex::gitclient
