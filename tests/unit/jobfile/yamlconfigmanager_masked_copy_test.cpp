// The masked copy of the job file: the access key, the source payload's
// token, every password, token, secret and key field and the credentials of
// URLs hidden; written beside the job file for its owner alone (0600, or an
// access list naming only the current user on Windows); nothing written on
// failure.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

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
      // A key the job does not read keeps its value as written.
      {"empty or other keys", "j2",
       "key: \"\"\nsourcePayload:\n  accessToken: \"\"\ncacheKey: deps-v1\nuseAuth: true\n",
       "cacheKey: deps-v1\nkey: \"\"\nsourcePayload:\n    accessToken: \"\"\nuseAuth: true\n"},
      // A boolean or a null says nothing of a secret: it stays, as the job
      // reads it (the texts of the environment, the access key's empty text).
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

// Each value as the job reads it: a text field's value as its text, quoted
// where a reader would take it for another type; a typed value plain, as
// typed where that reads alike in every reader, else in a spelling that
// does; a key the job does not read as written. Secrets hidden below a
// secret key, whatever they look like.
TEST(MaskedCopyTest, EachValueIsWrittenAsTheJobReadsIt) {
  struct Case {
    const char* key;  // where the value stands: a top-level key, or "env.NAME", "meta.NAME"
    const char* written;
    const char* copied;
  };
  const Case cases[] = {
      // Numbers and booleans of typed fields.
      {"concurrency", "0x2", "0x2"},
      {"parallelism", "017", "15"},
      {"macParallelism", "1e1", "10"},
      {"linuxParallelism", "+3", "+3"},
      {"winParallelism", "1_000", "1000"},
      {"retryOnFailure", "yes", "true"},
      {"autosplit", "TRUE", "TRUE"},
      {"appium", "~", "null"},
      {"tunnel", "0", "false"},
      {"tunnel", "'f'", "false"},
      {"globalTimeout", "1.0", "1.0"},
      // Texts of the environment, whatever they look like.
      {"env.ZIP", "01234", "\"01234\""},
      {"env.VERSION", "18.10", "\"18.10\""},
      {"env.SHA", "0x1F", "\"0x1F\""},
      {"env.ANSWER", "yes", "\"yes\""},
      {"env.DAY", "2024-01-02", "\"2024-01-02\""},
      {"env.FLAG", "true", "\"true\""},
      {"env.NOTHING", "~", "\"\""},
      {"env.QUOTED", "\"7\"", "\"7\""},
      {"env.WORDS", "plain words", "plain words"},
      {"env.BLOCK", "|\n    line 1\n    line 2", "\"line 1\\nline 2\\n\""},
      // Values of any type, as the job reads them.
      {"meta.octal", "017", "15"},
      {"meta.ratio", "1.50", "1.50"},
      {"meta.flag", "True", "True"},
      {"meta.none", "null", "null"},
      {"meta.word", "yes", "\"yes\""},
      {"meta.when", "2024-01-02", "\"2024-01-02\""},
      {"meta.half", "-.5", "-0.5"},
      {"meta.tagged", "!!str 0x10", "\"0x10\""},
      // Keys the job does not read.
      {"unknownNumber", "01234", "01234"},
      {"unknownFlag", "yes", "yes"},
  };
  std::map<std::string, std::map<std::string, std::string>> nested;
  std::string text = "version: \"0.2\"\n";
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string key = cases[i].key;
    if (const size_t dot = key.find('.'); dot != std::string::npos) {
      nested[key.substr(0, dot)][key.substr(dot + 1)] = cases[i].written;
    } else if (key == "tunnel" && std::string(cases[i].written) == "'f'") {
      continue;  // one file holds each key once: the second spelling below
    } else {
      text += key + ": " + cases[i].written + "\n";
    }
  }
  for (const auto& [parent, entries] : nested) {
    text += parent + ":\n";
    for (const auto& [name, value] : entries) text += "  " + name + ": " + value + "\n";
  }
  text += "secrets:\n  password: 0x1F\n  tokens: [01234, true, ~]\n";
  Project project;
  auto copy = GetMaskedYamlFile(project.Write("quorvex.yaml", text), "j6");
  ASSERT_TRUE(copy.ok()) << copy.err().Error();
  const std::string copied = "\n" + ReadText(copy->path());
  for (const auto& c : cases) {
    const std::string key = c.key;
    if (key == "tunnel" && std::string(c.written) == "'f'") continue;
    const size_t dot = key.find('.');
    const std::string line = dot == std::string::npos ? "\n" + key + ": " + c.copied + "\n"
                                                      : "\n    " + key.substr(dot + 1) + ": " + c.copied + "\n";
    EXPECT_NE(copied.find(line), std::string::npos) << c.key << ": " << c.written << " should be " << c.copied << "\n"
                                                    << copied;
  }
  EXPECT_NE(copied.find("\nsecrets:\n    password: \"********\"\n    tokens:\n        - \"********\"\n        - true\n"
                        "        - null\n"),
            std::string::npos)
      << copied;

  // The other spelling of a boolean that reads its text.
  Project other;
  copy = GetMaskedYamlFile(other.Write("quorvex.yaml", "tunnel: 'f'\n"), "j7");
  ASSERT_TRUE(copy.ok()) << copy.err().Error();
  EXPECT_EQ(ReadText(copy->path()), "tunnel: false\n");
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
