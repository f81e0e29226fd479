// The masked copy of the job file: the access key, the source payload's
// token, every password, token, secret and key field and the credentials of
// URLs hidden; written beside the job file for its owner alone (0600, or an
// access list naming only the current user on Windows); nothing written on
// failure.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/private_file.h"
#include "jobfile/models/url_credentials.h"
#include "jobfile/yamlconfigmanager/masked_copy.h"
#include "support/yaml_reader.h"
#include "yamlconfigmanager_test_support.h"

namespace quorvex::yamlconfigmanager {
namespace {

using testing::ReadText;
using testing::SourceFile;

namespace fs = std::filesystem;

TEST(MaskedCopyTest, EverySecretIsHiddenAndTheCopyIsPrivate) {
  Project project;
  const std::string job = project.Write("quorvex.yaml", ReadText(SourceFile("mask/secrets_job.yaml")));
  auto copy = GetMaskedYamlFile(job, "1234");
  ASSERT_TRUE(copy.ok()) << copy.err().Error();
  EXPECT_EQ(copy->path(), project / "mask-1234.yaml");
  EXPECT_EQ(ReadText(copy->path()), ReadText(SourceFile("mask/secrets_job.masked.yaml")));
  EXPECT_EQ(quorvex::testing::WhyNotPrivate(copy->path()), "");
  // The job file itself is only read.
  EXPECT_EQ(ReadText(job), ReadText(SourceFile("mask/secrets_job.yaml")));
}

// Without a secret to mask (no such key, or an empty one) the copy is the
// file re-encoded, every value as written.
TEST(MaskedCopyTest, AFileWithNothingToMaskIsOnlyReencoded) {
  struct Case {
    std::string name;
    std::string jobID;
    std::string text;  // the job file
    std::string copy;  // its masked copy
  };
  const Case cases[] = {
      {"no secrets", "j1",
       "version: \"0.2\"\nrunson: linux\nsourcePayload:\n  platform: git\n  link: https://git.example.com/r.git\n",
       "runson: linux\nsourcePayload:\n    link: https://git.example.com/r.git\n    platform: git\nversion: \"0.2\"\n"},
      {"empty or other keys", "j2",
       "key: \"\"\nsourcePayload:\n  accessToken: \"\"\ncacheKey: deps-v1\nuseAuth: true\n",
       "cacheKey: deps-v1\nkey: \"\"\nsourcePayload:\n    accessToken: \"\"\nuseAuth: \"true\"\n"},
      // A boolean or a null says nothing of a secret: it stays, as its text.
      {"secret keys without a secret", "j5", "key: ~\nenv:\n  DB_PASSWORD: false\n  API_TOKEN:\n",
       "env:\n    API_TOKEN: \"\"\n    DB_PASSWORD: \"false\"\nkey: \"\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Project project;
    const std::string job = project.Write("quorvex.yaml", c.text);
    auto copy = GetMaskedYamlFile(job, c.jobID);
    ASSERT_TRUE(copy.ok()) << copy.err().Error();
    EXPECT_EQ(ReadText(copy->path()), c.copy);
  }
}

// Each plain value keeps the text the job file writes, the one a text field
// of the job runs with, quoted where a reader would take it for another type;
// a null is the empty text. Secrets hidden below a secret key, whatever they
// look like.
TEST(MaskedCopyTest, PlainValuesKeepTheTextTheJobFileWrites) {
  const std::pair<std::string, std::string> cases[] = {
      {"01234", "01234"},
      {"18.10", "18.10"},
      {"08080", "08080"},
      {"0x1F", "0x1F"},
      {"0o17", "0o17"},
      {"1e3", "1e3"},
      {"+1", "+1"},
      {"-0", "-0"},
      {"1_000", "1_000"},
      {".inf", ".inf"},
      {"-.Inf", "-.Inf"},
      {".nan", ".nan"},
      {"1:20", "1:20"},
      {"true", "true"},
      {"False", "False"},
      {"yes", "yes"},
      {"on", "on"},
      {"n", "n"},
      {"2024-01-02", "2024-01-02"},
      {"2001-12-14t21:59:43.10-05:00", "2001-12-14t21:59:43.10-05:00"},
      {"~", ""},
      {"null", ""},
      {"Null", ""},
      {"", ""},
      {"\"quoted 1\"", "quoted 1"},
      {"'single: 2'", "single: 2"},
      {"!!str 0x10", "0x10"},
      {"|\n    line 1\n    line 2", "line 1\nline 2\n"},
      {">-\n    folded\n    text", "folded text"},
      {"plain\n    continued", "plain continued"},
  };
  std::string text = "env:\n";
  for (size_t i = 0; i < std::size(cases); ++i) text += "  V" + std::to_string(i) + ": " + cases[i].first + "\n";
  text += "secrets:\n  password: 0x1F\n  tokens: [01234, true, ~]\n";
  Project project;
  auto copy = GetMaskedYamlFile(project.Write("quorvex.yaml", text), "j6");
  ASSERT_TRUE(copy.ok()) << copy.err().Error();
  auto back = support::ParseYaml(ReadText(copy->path()));
  ASSERT_TRUE(back.ok()) << back.err().Error();
  const support::Value* env = back->Find("env");
  ASSERT_NE(env, nullptr);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const support::Value* value = env->Find("V" + std::to_string(i));
    ASSERT_NE(value, nullptr) << cases[i].first;
    EXPECT_EQ(*value, support::Value(cases[i].second)) << cases[i].first;
  }
  const std::string mask(models::kMask);
  EXPECT_EQ(*back->Find("secrets"),
            support::Value(support::Value::Map{
                {"password", support::Value(mask)},
                {"tokens", support::Value(support::Value::List{support::Value(mask), support::Value("true"),
                                                               support::Value("")})}}));
}

// With --use-zip the loader's path is the archive's; the copy is of its job
// file entry, written beside the archive.
TEST(MaskedCopyTest, AReadyMadeArchiveGivesTheCopyOfItsJobFile) {
  Project project;
  const std::string archive = project.Zip(
      "payload.zip", {{"src/a.txt", "a"}, {"quorvex.yaml", "runson: linux\nkey: secret-key-1\n"}, {"b.txt", "b"}});
  auto copy = GetMaskedYamlFile(archive, "77");
  ASSERT_TRUE(copy.ok()) << copy.err().Error();
  EXPECT_EQ(copy->path(), project / "mask-77.yaml");
  const std::string text = ReadText(copy->path());
  EXPECT_EQ(text.find("secret-key-1"), std::string::npos) << text;
  EXPECT_NE(text.find("********"), std::string::npos) << text;
  EXPECT_NE(text.find("runson: linux\n"), std::string::npos) << text;
}

TEST(MaskedCopyTest, AFileThatIsNoMappingLeavesNoCopy) {
  const std::string texts[] = {"key: [unclosed\n", "- a list\n- of items\n"};
  for (const auto& text : texts) {
    Project project;
    const std::string job = project.Write("quorvex.yaml", text);
    ::testing::internal::CaptureStdout();
    auto copy = GetMaskedYamlFile(job, "j3");
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(copy.ok()) << text;
    EXPECT_TRUE(out.starts_with("error unmasking yaml ")) << out;
    EXPECT_EQ(out.find("unclosed"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(project / "mask-j3.yaml"));
  }
}

TEST(MaskedCopyTest, AJobIDCannotLeadOutOfTheFolder) {
  Project project;
  const std::string job = project.Write("jobs/quorvex.yaml", "key: k\n");
  for (const std::string id : {"../../escaped", "../escaped", "a/b", "..\\escaped"}) {
    auto copy = GetMaskedYamlFile(job, id);
    EXPECT_FALSE(copy.ok()) << id;
  }
  EXPECT_EQ(testing::ListNames(project.path()), std::vector<std::string>{"jobs"});
  EXPECT_EQ(testing::ListNames(project / "jobs"), std::vector<std::string>{"quorvex.yaml"});
}

TEST(MaskedCopyTest, ALinkAtTheCopysNameIsReplacedNotFollowed) {
  Project project;
  const std::string job = project.Write("quorvex.yaml", "key: k\n");
  const std::string elsewhere = project.Write("elsewhere.txt", "keep me\n");
  std::error_code linked;
  fs::create_symlink(elsewhere, project / "mask-j4.yaml", linked);
  if (linked) GTEST_SKIP() << "no link can be made here: " << linked.message();
  auto copy = GetMaskedYamlFile(job, "j4");
  ASSERT_TRUE(copy.ok()) << copy.err().Error();
  EXPECT_EQ(ReadText(elsewhere), "keep me\n");
  EXPECT_FALSE(fs::is_symlink(copy->path()));
  EXPECT_EQ(ReadText(copy->path()), "key: \"********\"\n");
}

TEST(MaskedCopyTest, URLCredentialsAreHiddenWherePrinted) {
  struct Case {
    std::string text, masked;
  };
  const Case cases[] = {
      {"https://user:pass@host/x", "https://********@host/x"},
      {"https://ghp_token@github.com/o/r.git", "https://********@github.com/o/r.git"},
      {"git clone https://a:b@h1/r && curl http://c@h2?q=1",
       "git clone https://********@h1/r && curl http://********@h2?q=1"},
      {"https://host/path@version", "https://host/path@version"},
      {"mailto:me@example.com", "mailto:me@example.com"},
      {"plain text", "plain text"},
  };
  for (const auto& c : cases) EXPECT_EQ(models::MaskURLCredentials(c.text), c.masked) << c.text;
}

}  // namespace
}  // namespace quorvex::yamlconfigmanager
