#include "packaging/gitclient/summary.h"

#include <fmt/chrono.h>

#include <ctime>
#include <sstream>

#include "foundation/config/config.h"
#include "packaging/gitclient/git_command.h"
#include "platform/file_tree.h"
#include "platform/system.h"
#include "support/strings.h"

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

// Days from 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

int64_t CivilSeconds(const std::tm& tm) {
  return DaysFromCivil(tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_mday)) *
             86400 +
         tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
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
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  const std::tm local = fmt::localtime(t);
  const std::tm utc = fmt::gmtime(t);
  const int64_t offset = CivilSeconds(local) - CivilSeconds(utc);
  std::string out = fmt::format("{:%Y-%m-%dT%H:%M:%S}", local);
  if (offset == 0) return out + "Z";
  const int64_t minutes = (offset < 0 ? -offset : offset) / 60;
  return out + fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
}

std::optional<core::GitInfo> Summary(const support::Context& ctx, const SummaryDeps& deps) {
  const std::string gitPath = FindGit();
  if (gitPath.empty()) return std::nullopt;

  std::map<std::string, std::string> env;
  for (std::string_view name : kCIVariables) {
    auto value = deps.env.Get(name);
    if (value && !value->empty()) env[std::string(name)] = *value;
  }
  const GitCommand git(ctx, deps.runner, gitPath, deps.env.Get("REPO_DIR").value_or(""));

  core::GitInfo info;
  auto version = git.Run({"--version"});
  if (!version.ok()) return std::nullopt;
  info.GitVersion = *version;

  auto target = deps.cfg.GetTargetDirectory();
  if (!target.ok()) return std::nullopt;
  auto pwd = platform::AbsolutePath(*target);
  if (!pwd.ok()) return std::nullopt;
  info.Pwd = *pwd;

  auto branch = git.Run({"rev-parse", "--abbrev-ref", "HEAD"});
  if (!branch.ok()) return std::nullopt;
  auto list = git.Run({"config", "--list"});
  if (!list.ok()) return std::nullopt;
  GitConfig config = ConfigFrom(ParseConfigList(*list), *branch);
  UpdateConfig(config, env);

  auto latest = CommitInfo(git, "HEAD", true);
  if (!latest.ok()) return std::nullopt;

  // A merge commit's change is what its second parent brought to the first.
  auto commitDiff = latest->Parents.size() == 2
                        ? git.Run({"diff", latest->Parents[0].Sha + "..." + latest->Parents[1].Sha})
                        : git.Run({"show", "--format=", "HEAD"});
  if (!commitDiff.ok()) return std::nullopt;

  auto workingDiff = git.Run({"diff", "HEAD"});
  if (!workingDiff.ok()) return std::nullopt;
  if (!workingDiff->empty()) {
    // Uncommitted changes: the record describes them as a commit of their own
    // on top of the latest one.
    core::GitCommit dirty;
    dirty.Sha = "dirty";
    dirty.Body = "dirty";
    dirty.AuthorName = config.Name;
    dirty.AuthorEmail = config.Email;
    dirty.CommitterName = config.Name;
    dirty.CommitterEmail = config.Email;
    dirty.AuthoredDate = dirty.CommittedDate = LocalTimeRFC3339(std::chrono::system_clock::now());
    dirty.RefNames = "grafted";
    dirty.Parents.push_back(std::move(*latest));
    info.LatestCommit = std::move(dirty);
    info.Diff = std::move(*workingDiff);
  } else {
    info.LatestCommit = std::move(*latest);
    info.Diff = std::move(*commitDiff);
  }

  info.Env = std::move(env);
  info.RemoteURL = config.Remote;
  info.Branch = config.Branch;
  return info;
}

}  // namespace quorvex::gitclient
