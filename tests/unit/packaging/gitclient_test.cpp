#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/built_in_endpoints.h"
#include "common/fake_environment.h"
#include "common/fake_service_suite.h"
#include "common/quick_clients.h"
#include "common/recording_logger.h"
#include "common/scoped_env.h"
#include "foundation/config/config.h"
#include "foundation/errs/errs.h"
#include "foundation/execute/runner.h"
#include "foundation/global/global.h"
#include "foundation/lumber/lumber.h"
#include "packaging/gitclient/gitinfomanager.h"
#include "packaging/gitclient/summary.h"
#include "pipeline/core/storage.h"
#include "platform/process.h"
#include "platform/temp_folder.h"
#include "support/timestamp.h"

namespace quorvex::gitclient {
namespace {

namespace fs = std::filesystem;
using testing::FakeEnvironment;
using testing::ScopedEnv;

// Runs git in `dir` and returns its trimmed output; a failure fails the test.
std::string Git(const fs::path& dir, std::vector<std::string> args) {
  args.insert(args.begin(), "git");
  auto run = platform::RunProcess({.argv = args, .workDir = dir.string()}, support::Context::Background());
  EXPECT_TRUE(run.ok());
  if (!run.ok()) return {};
  EXPECT_EQ(run->exitCode, 0) << args[1] << ": " << run->err;
  std::string out = run->out;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// RFC 3339 with seconds and a zone offset, no fraction.
bool IsStrictDate(const std::string& text) {
  const bool zoneLength = text.size() == 25 || (text.size() == 20 && text.back() == 'Z');
  return zoneLength && text[19] != '.' && support::Timestamp::Parse(text).ok();
}

void Write(const fs::path& file, const std::string& content) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

// Git reads no configuration of the machine running the tests, and never
// looks above the test's folders for a repository.
class GitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = platform::TempFolder::Make("qvx-git-");
    ASSERT_TRUE(dir.ok());
    tmp_ = std::make_unique<platform::TempFolder>(std::move(*dir));
    base_ = fs::canonical(tmp_->path());
    repo_ = base_ / "repo";
    fs::create_directories(repo_);
    cfg_.TargetDirectory = repo_.string();
    env_.vars["REPO_DIR"] = repo_.string();
  }

  // A repository on branch main with two commits and a remote that carries
  // a user name and password.
  void TwoCommits() {
    Git(repo_, {"init", "-q", "-b", "main"});
    Git(repo_, {"config", "user.name", "Ada Lovelace"});
    Git(repo_, {"config", "user.email", "ada@example.com"});
    Git(repo_, {"remote", "add", "origin", "https://bob:s3cret@git.example.com/org/repo.git"});
    Git(repo_, {"config", "branch.main.remote", "origin"});
    Write(repo_ / "a.txt", "one\n");
    Git(repo_, {"add", "."});
    Git(repo_, {"commit", "-q", "-m", "first"});
    Write(repo_ / "a.txt", "one\ntwo\n");
    Write(repo_ / "b.txt", "bee\n");
    Git(repo_, {"add", "."});
    Git(repo_, {"commit", "-q", "-m", "second subject", "-m", "second body"});
  }

  std::optional<core::GitInfo> Summarise() {
    return Summary(support::Context::Background(), {.cfg = cfg_, .logger = logger_, .env = env_, .runner = runner_});
  }

  ScopedEnv global_{"GIT_CONFIG_GLOBAL", "/dev/null"};
  ScopedEnv system_{"GIT_CONFIG_NOSYSTEM", "1"};
  ScopedEnv ceiling_{"GIT_CEILING_DIRECTORIES", fs::temp_directory_path().string()};
  std::unique_ptr<platform::TempFolder> tmp_;
  fs::path base_;
  fs::path repo_;
  config::Config cfg_;
  testing::RecordingLogger logger_;
  FakeEnvironment env_;
  execute::SystemRunner runner_;
};

TEST_F(GitTest, CleanRepositoryGivesTheLatestCommitWithItsParentAndItsDiff) {
  TwoCommits();
  env_.vars["GITHUB_SHA"] = "abc";
  env_.vars["CIRCLE_BRANCH"] = "";  // set but empty: left out
  auto info = Summarise();
  ASSERT_TRUE(info.has_value());

  EXPECT_EQ(info->Pwd, repo_.string());
  EXPECT_EQ(info->Env, (std::map<std::string, std::string>{{"GITHUB_SHA", "abc"}}));
  EXPECT_EQ(info->GitVersion, Git(repo_, {"--version"}));
  EXPECT_EQ(info->Branch, "main");
  EXPECT_EQ(info->RemoteURL, "https://bob:s3cret@git.example.com/org/repo.git");  // removed only when encoded
  EXPECT_EQ(info->Diff, Git(repo_, {"show", "--format=", "HEAD"}));
  EXPECT_NE(info->Diff.find("+bee"), std::string::npos);

  const core::GitCommit& head = info->LatestCommit;
  EXPECT_EQ(head.Sha, Git(repo_, {"rev-parse", "HEAD"}));
  EXPECT_EQ(head.Body, "second subject\n\nsecond body");
  EXPECT_EQ(head.AuthorName, "Ada Lovelace");
  EXPECT_EQ(head.AuthorEmail, "ada@example.com");
  EXPECT_EQ(head.CommitterName, "Ada Lovelace");
  EXPECT_EQ(head.CommitterEmail, "ada@example.com");
  EXPECT_EQ(head.AuthoredDate, Git(repo_, {"show", "-s", "--format=%aI", "HEAD"}));
  EXPECT_EQ(head.CommittedDate, Git(repo_, {"show", "-s", "--format=%cI", "HEAD"}));
  EXPECT_TRUE(IsStrictDate(head.AuthoredDate)) << head.AuthoredDate;
  EXPECT_EQ(head.RefNames, "HEAD -> main");
  ASSERT_EQ(head.Parents.size(), 1u);
  EXPECT_EQ(head.Parents[0].Sha, Git(repo_, {"rev-parse", "HEAD~1"}));
  EXPECT_EQ(head.Parents[0].Body, "first");
  EXPECT_EQ(head.Parents[0].RefNames, "");
  EXPECT_TRUE(head.Parents[0].Parents.empty()) << "parents are one level deep";
}

TEST_F(GitTest, UncommittedChangesMakeADirtyCommitOnTopOfTheLatest) {
  TwoCommits();
  Write(repo_ / "a.txt", "changed\n");
  auto info = Summarise();
  ASSERT_TRUE(info.has_value());
  const core::GitCommit& dirty = info->LatestCommit;
  EXPECT_EQ(dirty.Sha, "dirty");
  EXPECT_EQ(dirty.Body, "dirty");
  EXPECT_EQ(dirty.AuthorName, "Ada Lovelace");
  EXPECT_EQ(dirty.CommitterEmail, "ada@example.com");
  EXPECT_EQ(dirty.RefNames, "grafted");
  EXPECT_TRUE(IsStrictDate(dirty.AuthoredDate)) << dirty.AuthoredDate;
  EXPECT_EQ(dirty.CommittedDate, dirty.AuthoredDate);
  ASSERT_EQ(dirty.Parents.size(), 1u);
  EXPECT_EQ(dirty.Parents[0].Sha, Git(repo_, {"rev-parse", "HEAD"}));
  EXPECT_EQ(info->Diff, Git(repo_, {"diff", "HEAD"}));
  EXPECT_NE(info->Diff.find("+changed"), std::string::npos);
}

TEST_F(GitTest, MergeCommitTakesTheThreeDotDiffBetweenItsParents) {
  TwoCommits();
  Git(repo_, {"checkout", "-q", "-b", "feature", "HEAD~1"});
  Write(repo_ / "feature.txt", "feature work\n");
  Git(repo_, {"add", "."});
  Git(repo_, {"commit", "-q", "-m", "feature"});
  Git(repo_, {"checkout", "-q", "main"});
  Git(repo_, {"merge", "-q", "--no-ff", "--no-edit", "feature"});
  auto info = Summarise();
  ASSERT_TRUE(info.has_value());
  ASSERT_EQ(info->LatestCommit.Parents.size(), 2u);
  const std::string p1 = Git(repo_, {"rev-parse", "HEAD^1"});
  const std::string p2 = Git(repo_, {"rev-parse", "HEAD^2"});
  EXPECT_EQ(info->LatestCommit.Parents[0].Sha, p1);
  EXPECT_EQ(info->LatestCommit.Parents[1].Sha, p2);
  EXPECT_EQ(info->Diff, Git(repo_, {"diff", p1 + "..." + p2}));
  EXPECT_NE(info->Diff.find("+feature work"), std::string::npos);
  EXPECT_EQ(info->Diff.find("+bee"), std::string::npos);
}

TEST_F(GitTest, NothingWithoutGitOrOutsideARepository) {
  TwoCommits();
  {
    ScopedEnv path("PATH", (base_ / "empty-bin").string());
    EXPECT_FALSE(Summarise().has_value()) << "no git on the search path";
  }
  env_.vars["REPO_DIR"] = base_.string();  // not a repository
  EXPECT_FALSE(Summarise().has_value());
  env_.vars["REPO_DIR"] = (base_ / "missing").string();
  EXPECT_FALSE(Summarise().has_value());
}

TEST_F(GitTest, RepositoryWithoutCommitsGivesNothing) {
  Git(repo_, {"init", "-q", "-b", "main"});
  EXPECT_FALSE(Summarise().has_value());
}

TEST(GitConfig, ReadsUserBranchRemoteAndTheCIOverrides) {
  const auto list = ParseConfigList(
      "core.bare=false\n  user.name=First  \nuser.name=Second\nno-equals-sign\n"
      "branch.dev.remote=up\nremote.up.url=https://h/r.git\nremote.origin.url=https://o/r.git\nx.y=a=b\n");
  EXPECT_EQ(list.at("user.name"), "Second");
  EXPECT_EQ(list.at("x.y"), "a=b");
  EXPECT_FALSE(list.contains("no-equals-sign"));

  GitConfig config = ConfigFrom(list, "dev");
  EXPECT_EQ(config.Name, "Second");
  EXPECT_EQ(config.Email, "unknown");
  EXPECT_EQ(config.Remote, "https://h/r.git");
  EXPECT_EQ(ConfigFrom(list, "main").Remote, "") << "a branch without a remote";

  struct Case {
    std::map<std::string, std::string> env;
    std::string branch, remote;
  };
  const Case cases[] = {
      {{{"CI", "true"}, {"CI_REPOSITORY_URL", "https://ci/r.git"}}, "dev", "https://ci/r.git"},
      {{{"CI", "True"}, {"CI_REPOSITORY_URL", "https://ci/r.git"}}, "dev", "https://h/r.git"},
      {{{"TF_BUILD", "True"}, {"BUILD_SOURCEBRANCHNAME", "tfb"}, {"BUILD_REPOSITORY_URI", "https://tf/r"}},
       "tfb",
       "https://tf/r"},
      {{{"TF_BUILD", "true"}, {"BUILD_SOURCEBRANCHNAME", "tfb"}, {"BUILD_REPOSITORY_URI", "https://tf/r"}},
       "dev",
       "https://h/r.git"},
      {{{"TF_BUILD", "True"}, {"BUILD_SOURCEBRANCHNAME", "tfb"}}, "tfb", "https://h/r.git"},
      {{{"TF_BUILD", "True"},
        {"BUILD_REPOSITORY_URI", "https://tf/r"},
        {"CI", "true"},
        {"CI_REPOSITORY_URL", "https://ci/r.git"}},
       "dev",
       "https://ci/r.git"},
  };
  for (const auto& c : cases) {
    GitConfig updated = config;
    UpdateConfig(updated, c.env);
    EXPECT_EQ(updated.Branch, c.branch);
    EXPECT_EQ(updated.Remote, c.remote);
  }
}

TEST(GitConfig, LocalTimeCarriesSecondsAndTheZoneOffsetOfTheSameMoment) {
  const auto moment = std::chrono::system_clock::from_time_t(1700000000);
  const std::string text = LocalTimeRFC3339(moment);
  ASSERT_TRUE(IsStrictDate(text)) << text;
  const support::Span between =
      support::SpanBetween(*support::Timestamp::Parse("2023-11-14T22:13:20Z"), *support::Timestamp::Parse(text));
  EXPECT_EQ(between.fault, support::Span::Fault::kNone) << text;
  EXPECT_EQ(between.length, std::chrono::nanoseconds(0)) << text;
}

// ---- the upload ----

// Keeps what each upload put: the file's path, content and mode.
class RecordingStorage final : public core::StorageFactory {
 public:
  struct Put {
    std::string provider, path, content, link;
    unsigned mode = 0;
  };
  class Store final : public core::Storage {
   public:
    Store(RecordingStorage& owner, std::string provider) : owner_(owner), provider_(std::move(provider)) {}
    support::error Upload(const support::Context&, const std::string& path, const std::string& link) override {
      const auto perms = fs::status(path).permissions();
      std::ifstream in(path, std::ios::binary);
      owner_.puts.push_back({provider_, path, std::string(std::istreambuf_iterator<char>(in), {}), link,
                             static_cast<unsigned>(perms & fs::perms::mask)});
      return owner_.err;
    }

   private:
    RecordingStorage& owner_;
    std::string provider_;
  };
  std::unique_ptr<core::Storage> NewStorageClient(std::string_view provider) override {
    return std::make_unique<Store>(*this, std::string(provider));
  }
  std::vector<Put> puts;
  support::error err;
};

class UploadTest : public testing::FakeServiceSuite<GitTest> {
 protected:
  void SetUp() override {
    GitTest::SetUp();
    ASSERT_TRUE(fake_->Reset());
    ASSERT_TRUE(fake_->AddService(R"({"accounts":[{"user":"u1","key":"k1"}]})"));
    cfg_.Env = "prod";
    cfg_.User = "u1";
    cfg_.Key = "k1";
    global::SetEndpoint(global::SENTINEL_HOST, "prod", fake_->URL() + "/sentinel");
  }
  void TearDown() override { testing::RestoreBuiltInEndpoints(); }

  core::GitInfo Record() {
    core::GitInfo info;
    info.Pwd = "/p";
    info.Env = {{"CI", "true"}, {"CI_REPOSITORY_URL", "https://gitlab-ci-token:TOKEN@gl.example.com/g/r.git"}};
    info.GitVersion = "git version 2.39.5";
    info.RemoteURL = "https://bob:s3cret@git.example.com/org/repo.git";
    info.Branch = "main";
    info.LatestCommit.Sha = "c2";
    core::GitCommit parent;
    parent.Sha = "c1";
    info.LatestCommit.Parents.push_back(parent);
    info.Diff = "diff --git a/a b/a\n+x";
    return info;
  }

  RecordingStorage storage_;
  testing::QuickClients clients_;
  gitInfoManager manager_{
      {.cfg = cfg_, .logger = logger_, .clients = clients_, .storage = storage_, .env = env_, .runner = runner_}};
};

TEST_F(UploadTest, DiffGoesToTheLinkFromAPrivateFileAndTheRecordToTheSentinelWithoutCredentials) {
  const std::string link = "https://bucket.s3.amazonaws.com/git.diff?X-Amz-Signature=abc";
  ASSERT_FALSE(manager_.UploadGitInfo(support::Context::Background(), "job/1", Record(), link));

  ASSERT_EQ(storage_.puts.size(), 1u);
  const auto& put = storage_.puts[0];
  EXPECT_EQ(put.provider, "S3");
  EXPECT_EQ(put.link, link);
  EXPECT_EQ(put.content, "diff --git a/a b/a\n+x");
  EXPECT_EQ(put.mode, 0600u);
  EXPECT_EQ(fs::path(put.path).filename(), "git.diff");
  EXPECT_NE(fs::path(put.path).parent_path(), fs::temp_directory_path()) << "a private folder, never a fixed name";
  EXPECT_FALSE(fs::exists(put.path)) << "removed after the upload";

  auto posts = fake_->Requests("POST");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].path, "/sentinel/v1.0/job/job%2F1/gitinfo");
  EXPECT_EQ(posts[0].Header("Authorization"), "Basic dTE6azE=");  // u1:k1
  EXPECT_EQ(posts[0].body,
            R"({"pwd":"/p","env":{"CI":"true","CI_REPOSITORY_URL":"https://gl.example.com/g/r.git"},)"
            R"("git_version":"git version 2.39.5","remote_url":"https://git.example.com/org/repo.git",)"
            R"("branch":"main","latest_commit":{"sha":"c2","body":"","author_name":"","author_email":"",)"
            R"("authored_date":"","committer_name":"","committer_email":"","committed_date":"","ref_names":"",)"
            R"("parents":[{"sha":"c1","body":"","author_name":"","author_email":"","authored_date":"",)"
            R"("committer_name":"","committer_email":"","committed_date":"","ref_names":"","parents":[]}]},)"
            R"("diff":""})");
  for (const auto& entry : logger_.Entries()) {
    EXPECT_EQ(entry.message.find("s3cret"), std::string::npos) << entry.message;
    EXPECT_EQ(entry.message.find("TOKEN"), std::string::npos) << entry.message;
  }
}

TEST_F(UploadTest, FailuresComeBackAndAFailedDiffUploadPostsNothing) {
  storage_.err = support::New("store refused");
  auto err = manager_.UploadGitInfo(support::Context::Background(), "j1", Record(), "https://acct.blob/c/git.diff");
  EXPECT_EQ(err.Error(), "store refused");
  EXPECT_EQ(storage_.puts.at(0).provider, "AZURE");
  EXPECT_TRUE(fake_->Requests("POST").empty());

  storage_.err = nullptr;
  ASSERT_TRUE(fake_->AddRules(R"({"method":"POST","path":"*/gitinfo","responses":[{"status":409,"body":"nope"}]})"));
  err = manager_.UploadGitInfo(support::Context::Background(), "j1", Record(), "https://storage.googleapis.com/b/d");
  const errs::Err* coded = errs::AsErr(err);
  ASSERT_NE(coded, nullptr);
  EXPECT_EQ(coded->Code, "ERR::HTTP::RESP");
  EXPECT_EQ(coded->Message, "non-20x status code 409");
  EXPECT_EQ(storage_.puts.back().provider, "GCP");
  auto debug = logger_.Messages(lumber::Level::Debug);
  EXPECT_NE(
      std::find(debug.begin(), debug.end(), "error saving git_info on Quorvex systems. Status: 409, Response: nope"),
      debug.end());

  global::SetEndpoint(global::SENTINEL_HOST, "prod", "http://127.0.0.1:1");
  err = manager_.UploadGitInfo(support::Context::Background(), "j1", Record(), "https://minio.local/b/d");
  coded = errs::AsErr(err);
  ASSERT_NE(coded, nullptr);
  EXPECT_EQ(coded->Code, "ERR:HTTP:HOST");
  EXPECT_EQ(coded->Message, "Facing problem in connecting with SENTINEL_HOST :: http://127.0.0.1:1 - prod ");
}

}  // namespace
}  // namespace quorvex::gitclient
