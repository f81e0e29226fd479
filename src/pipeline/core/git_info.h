// The git record of a run: the repository's branch and remote, the latest
// commit with its parents, the CI variables and the diff.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace quorvex::core {

struct GitCommit {
  std::string Sha;
  std::string Body;
  std::string AuthorName;
  std::string AuthorEmail;
  std::string AuthoredDate;
  std::string CommitterName;
  std::string CommitterEmail;
  std::string CommittedDate;
  std::string RefNames;
  std::vector<GitCommit> Parents;  // one level deep
};

struct GitInfo {
  std::string Pwd;
  std::map<std::string, std::string> Env;
  std::string GitVersion;
  std::string RemoteURL;
  std::string Branch;
  GitCommit LatestCommit;
  std::string Diff;
};

}  // namespace quorvex::core
