#include "pipeline/core/git_info.h"

#include <gtest/gtest.h>

namespace quorvex::core {
namespace {

TEST(GitInfoJson, UserInformationIsRemovedFromRepositoryURLsOnly) {
  struct Case {
    std::string url, encoded;
  };
  const Case cases[] = {
      {"https://bob:s3cret@git.example.com/org/repo.git", "https://git.example.com/org/repo.git"},
      {"https://token@git.example.com:8443/r.git", "https://git.example.com:8443/r.git"},
      {"ssh://git:pw@host/r.git", "ssh://host/r.git"},
      {"git@github.com:org/repo.git", "git@github.com:org/repo.git"},  // scp-like: not a URL
      {"https://git.example.com/r.git", "https://git.example.com/r.git"},
      {"", ""},
  };
  for (const auto& c : cases) {
    GitInfo info;
    info.RemoteURL = c.url;
    info.Env = {{"BUILD_REPOSITORY_URI", c.url}, {"CI_REPOSITORY_URL", c.url}, {"GIT_BRANCH", "a:b@c"}};
    const std::string json = MarshalGitInfo(info);
    EXPECT_NE(json.find(R"("remote_url":")" + c.encoded + "\""), std::string::npos) << json;
    EXPECT_NE(json.find(R"("BUILD_REPOSITORY_URI":")" + c.encoded + "\""), std::string::npos) << json;
    EXPECT_NE(json.find(R"("CI_REPOSITORY_URL":")" + c.encoded + "\""), std::string::npos) << json;
    EXPECT_NE(json.find(R"("GIT_BRANCH":"a:b@c")"), std::string::npos) << json;
    EXPECT_EQ(info.RemoteURL, c.url) << "the record itself keeps its value";
  }
}

TEST(GitInfoJson, KeysInTheRecordsOrder) {
  GitInfo info;
  info.Diff = "d";
  EXPECT_EQ(MarshalGitInfo(info),
            R"({"pwd":"","env":{},"git_version":"","remote_url":"","branch":"","latest_commit":{"sha":"","body":"",)"
            R"("author_name":"","author_email":"","authored_date":"","committer_name":"","committer_email":"",)"
            R"("committed_date":"","ref_names":"","parents":[]},"diff":"d"})");
}

}  // namespace
}  // namespace quorvex::core
