/*
 * Gives the field tables that map the git records to JSON, and encodes a run's record. The user
 * information is removed from the remote URL and from the CI variables that hold the repository's
 * URL. Stripping happens only in the encoded text, never in the record the caller passed in.
 */
#include "pipeline/core/git_info.h"

#include "foundation/httpclient/url.h"

namespace quorvex::support::schema {

std::span<const FieldDesc> RecordSchema<core::GitCommit>::Fields() {
  using core::GitCommit;
  // The order of these entries is the key order of the encoded JSON that the header lists.
  static constexpr FieldDesc kFields[] = {
      JsonField<&GitCommit::Sha>("sha"),
      JsonField<&GitCommit::Body>("body"),
      JsonField<&GitCommit::AuthorName>("author_name"),
      JsonField<&GitCommit::AuthorEmail>("author_email"),
      JsonField<&GitCommit::AuthoredDate>("authored_date"),
      JsonField<&GitCommit::CommitterName>("committer_name"),
      JsonField<&GitCommit::CommitterEmail>("committer_email"),
      JsonField<&GitCommit::CommittedDate>("committed_date"),
      JsonField<&GitCommit::RefNames>("ref_names"),
      JsonField<&GitCommit::Parents>("parents"),
  };
  return kFields;
}

std::span<const FieldDesc> RecordSchema<core::GitInfo>::Fields() {
  using core::GitInfo;
  static constexpr FieldDesc kFields[] = {
      JsonField<&GitInfo::Pwd>("pwd"),
      JsonField<&GitInfo::Env>("env"),
      JsonField<&GitInfo::GitVersion>("git_version"),
      JsonField<&GitInfo::RemoteURL>("remote_url"),
      JsonField<&GitInfo::Branch>("branch"),
      JsonField<&GitInfo::LatestCommit>("latest_commit"),
      JsonField<&GitInfo::Diff>("diff"),
  };
  return kFields;
}

}  // namespace quorvex::support::schema

namespace quorvex::core {

namespace {

// The CI variables that hold the repository's URL.
constexpr std::string_view kURLVariables[] = {"CI_REPOSITORY_URL", "BUILD_REPOSITORY_URI"};

}  // namespace

std::string WithoutUserInfo(const std::string& url) {
  auto parsed = httpclient::ParseURL(url);
  // Only an absolute URL has user information; a relative parse of the
  // scp-like form ("git@host:org/repo.git") is left as written.
  if (!parsed.ok() || parsed->scheme.empty() || !parsed->hasUser) return url;
  // Both the text fields and their presence flags are reset, so the parsed URL holds no user
  // information at all.
  parsed->user.clear();
  parsed->password.clear();
  parsed->hasUser = false;
  parsed->hasPassword = false;
  return parsed->String();
}

std::string MarshalGitInfo(const GitInfo& info) {
  // Works on a copy, so the caller's record keeps its original URLs.
  GitInfo copy = info;
  copy.RemoteURL = WithoutUserInfo(copy.RemoteURL);
  // Only the named CI variables are rewritten. One missing from Env is skipped, and all other
  // variables pass through as they are.
  for (std::string_view name : kURLVariables) {
    auto it = copy.Env.find(std::string(name));
    if (it != copy.Env.end()) it->second = WithoutUserInfo(it->second);
  }
  return support::ToJson(copy);
}

}  // namespace quorvex::core
