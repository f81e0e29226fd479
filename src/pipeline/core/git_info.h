// The git record of a run: the repository's branch and remote, the latest
// commit with its parents, the CI variables and the diff.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "support/json_codec.h"

namespace quorvex::core {

// One commit; JSON keys in declaration order: "sha", "body", "author_name",
// "author_email", "authored_date", "committer_name", "committer_email",
// "committed_date", "ref_names", "parents".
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

// JSON keys in declaration order: "pwd", "env", "git_version", "remote_url",
// "branch", "latest_commit", "diff".
struct GitInfo {
  std::string Pwd;
  std::map<std::string, std::string> Env;
  std::string GitVersion;
  std::string RemoteURL;
  std::string Branch;
  GitCommit LatestCommit;
  std::string Diff;
};

// The record as JSON (one line) with the user information (user name and
// password) removed from the remote URL and from the CI variables that name
// the repository's URL. A value that does not parse as a URL, such as the
// scp-like form of a remote, is written unchanged. Every encoding of the
// record goes through here.
std::string MarshalGitInfo(const GitInfo& info);

// `url` without the user information before its host, or unchanged.
std::string WithoutUserInfo(const std::string& url);

}  // namespace quorvex::core

namespace quorvex::support::schema {

template <>
struct RecordSchema<core::GitCommit> {
  static std::string_view Name() { return "gitCommit"; }
  static std::span<const FieldDesc> Fields();
};

template <>
struct RecordSchema<core::GitInfo> {
  static std::string_view Name() { return "GitInfo"; }
  static std::span<const FieldDesc> Fields();
};

}  // namespace quorvex::support::schema
