// The data-file check: which files are read, the filters, the filtered copies
// beside the data files (the data files themselves never change), and how
// the concurrency is fitted to the entries.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/fake_environment.h"
#include "common/recording_logger.h"
#include "common/scoped_env.h"
#include "common/tool_program.h"
#include "jobfile/filevalidator/data_file.h"
#include "foundation/execute/runner.h"
#include "jobfile/filevalidator/file_validator_manager.h"
#include "platform/system.h"
#include "yamlconfigmanager_test_support.h"

namespace quorvex::filevalidator {
namespace {

namespace fs = std::filesystem;

using testing::Coded;
using testing::CodedOf;
using testing::Project;
using testing::ReadText;
using testing::SourceFile;

// Counts UpdateFennick calls and returns the preset err. It is left unset in most tests and set to
// a failure in the broken-helper case.
class FakeFennick final : public FennickUpdater {
 public:
  support::error UpdateFennick(const support::Context&) override {
    ++calls;
    return err;
  }
  int calls = 0;
  support::error err;
};

// Holds every dependency of the manager, so a test can change cfg, environment variables or the
// fake before Run and read the logger after it. The target directory starts as the project folder.
struct Validator {
  explicit Validator(const Project& project) { cfg.TargetDirectory = project.path(); }

  support::Result<DataFileCheck> Run(models::ZentrailYamlConfig& model,
                                     const models::YamlPreProcessPayload& prePass = {}) {
    // A new manager is built on each Run, so changes made to these members between runs take
    // effect.
    FileValidatorManager manager({.cfg = cfg, .logger = logger, .fennick = fennick, .runner = runner, .env = env});
    // ValidateAndFix may rewrite model fields in place, such as concurrency, parallelism and the
    // matrix, and the tests read them afterwards.
    return manager.ValidateAndFix(support::Context::Background(), model, prePass);
  }

  config::Config cfg;
  testing::RecordingLogger logger;
  FakeFennick fennick;
  execute::SystemRunner runner;
  testing::FakeEnvironment env;
};

// The data file of the fixtures, copied into the project.
std::string CopyFixture(const Project& project, std::string_view fixture, std::string_view as) {
  // Returns the written path inside the project, which some tests use to build expected messages.
  return project.Write(as, ReadText(SourceFile(fixture)));
}

// With no configured path and no data.json, the result is NoDataFile and concurrency is left alone
// even with LimitConcurrency set. Exactly these two warnings are logged, in this order.
TEST(DataFileCheckTest, NoDataFileMeansNothingToDo) {
  Project project;
  Validator validator(project);
  models::ZentrailYamlConfig model;
  model.Concurrency = 3;
  model.LimitConcurrency = true;
  auto checked = validator.Run(model);
  ASSERT_TRUE(checked.ok()) << checked.err().Error();
  EXPECT_EQ(*checked, DataFileCheck::NoDataFile);
  EXPECT_EQ(model.Concurrency, 3);
  EXPECT_EQ(validator.logger.Messages(lumber::Level::Debug),
            (std::vector<std::string>{
                "Warning: Checking data.json file in current directory, no dataJsonPath found in .quorvex.yaml",
                "Warning: data.json file doesn't exist"}));
}

TEST(DataFileCheckTest, FilterKeepsMatchingEntriesInACopyBesideTheOriginal) {
  Project project;
  const std::string original = CopyFixture(project, "data/envs.json", "data.json");
  Validator validator(project);
  validator.cfg.DataJsonIdentifier = "env:prod";
  models::ZentrailYamlConfig model;
  model.Concurrency = 10;
  auto checked = validator.Run(model);
  ASSERT_TRUE(checked.ok()) << checked.err().Error();
  EXPECT_EQ(*checked, DataFileCheck::Checked);
  // "env:prod" keeps two entries, so the concurrency drops from 10 to the number kept.
  EXPECT_EQ(model.Concurrency, 2);
  // Numbers keep their exact text: integers past 64 bits, fractions, exponents.
  EXPECT_EQ(ReadText(project / "data_temp.json"),
            R"([{"ZENTRAIL_CONCURRENCY":2,"ZENTRAIL_INDEX":0,"account":9876543210987654321,"balance":10.50,)"
            R"("big":123456789012345678901234567890,"env":"prod","note":"\u003cb\u003e\u0026",)"
            R"("tags":["x",null,true],"user":"a"},)"
            R"({"ZENTRAIL_CONCURRENCY":2,"ZENTRAIL_INDEX":1,"account":1234567890123456789,"env":"prod",)"
            R"("ratio":1e-7,"user":"c"}])");
  EXPECT_EQ(ReadText(original), ReadText(SourceFile("data/envs.json")));
}

TEST(DataFileCheckTest, SeveralValuesAreKeptValueByValue) {
  Project project;
  CopyFixture(project, "data/envs.json", "data.json");
  Validator validator(project);
  // The repeated "prod" counts once, and "missing" matches nothing without failing.
  validator.cfg.DataJsonIdentifier = "env:prod,qa,missing,prod";
  models::ZentrailYamlConfig model;
  ASSERT_TRUE(validator.Run(model).ok());
  // 3 is the total kept over all values.
  EXPECT_EQ(model.Concurrency, 3);
  auto kept = ParseDataEntries(ReadText(project / "data_temp.json"));
  ASSERT_TRUE(kept.ok());
  std::vector<std::string> seen;
  for (const auto& entry : *kept) {
    seen.push_back(entry.at("user").text + " " + entry.at("ZENTRAIL_INDEX").text + "/" +
                   entry.at("ZENTRAIL_CONCURRENCY").text);
  }
  // Entries are grouped by value in the filter's order. Indexes restart for each value, and
  // ZENTRAIL_CONCURRENCY is the size of that value's group: prod gives 0/2 and 1/2, and qa gives
  // 0/1.
  EXPECT_EQ(seen, (std::vector<std::string>{"a 0/2", "c 1/2", "b 0/1"}));
}

TEST(DataFileCheckTest, HybridJobsRunOneEntryPerMatrixIndex) {
  Project project;
  CopyFixture(project, "data/envs.json", "data.json");
  Validator validator(project);
  validator.cfg.DataJsonIdentifier = "env:prod";
  models::ZentrailYamlConfig model;
  model.Matrix["os"] = {"linux"};
  model.Matrix["dataJsonIndex"] = {"old"};
  model.AutoSplit = true;
  model.Concurrency = model.Parallelism = model.WinParallelism = model.MacParallelism = model.LinuxParallelism = 5;
  // With a matrix and AutoSplit set, every parallelism field is forced to 1. The dataJsonIndex
  // matrix key is replaced with one index per kept entry ("0" and "1" here), and other matrix keys
  // are left as they are.
  ASSERT_TRUE(validator.Run(model).ok());
  EXPECT_EQ(model.Concurrency, 1);
  EXPECT_EQ(model.Parallelism, 1);
  EXPECT_EQ(model.WinParallelism, 1);
  EXPECT_EQ(model.MacParallelism, 1);
  EXPECT_EQ(model.LinuxParallelism, 1);
  EXPECT_EQ(model.Matrix.at("dataJsonIndex"), (models::TextList{"0", "1"}));
  EXPECT_EQ(model.Matrix.at("os"), models::TextList{"linux"});
  const std::string copy = ReadText(project / "data_temp.json");
  // In this mode the copy carries ZENTRAIL_INDEX but no ZENTRAIL_CONCURRENCY.
  EXPECT_EQ(copy.find("ZENTRAIL_CONCURRENCY"), std::string::npos) << copy;
  EXPECT_NE(copy.find(R"("ZENTRAIL_INDEX":1)"), std::string::npos) << copy;
}

TEST(DataFileCheckTest, FilterFailures) {
  struct Case {
    std::string filter;
    std::vector<std::string> paths;
    Coded error;
  };
  Project project;
  const std::string data = CopyFixture(project, "data/envs.json", "data.json");
  project.Write("other.json", "[]");
  // A value nothing matches gives NTFND. A filter with no colon that is not a tags word gives INV.
  // A value filter with two data paths gives LMT. A missing file gives OS::FILE with the stat
  // message.
  const Case cases[] = {
      {"env:staging",
       {},
       {"ERR::DATA::NTFND", "Data not found. No data found for identifier provided for data json " + data, {}}},
      {"name", {}, {"ERR::DATA::INV", "Invalid identifier. Invalid identifier provided for data json " + data, {}}},
      {"env:prod",
       {"data.json", "other.json"},
       {"ERR::DATA::LMT", "can provide only 1 data json path while using unique identifier.", {}}},
      {"env:prod",
       {"missing.json"},
       {"ERR::OS::FILE",
        "Unable to get file info. stat " + (project / "missing.json") + ": No such file or directory",
        {}}},
  };
  for (const auto& c : cases) {
    Validator validator(project);
    validator.cfg.DataJsonIdentifier = c.filter;
    models::ZentrailYamlConfig model;
    model.DataJSONPath = c.paths;
    auto checked = validator.Run(model);
    ASSERT_FALSE(checked.ok()) << c.filter;
    EXPECT_EQ(CodedOf(checked.err()), c.error) << c.filter;
  }
  // No failure leaves a filtered copy behind.
  EXPECT_FALSE(fs::exists(project / "data_temp.json"));
}

TEST(DataFileCheckTest, ADataFileOutsideTheTargetDirectoryIsRefused) {
  Project project;
  CopyFixture(project, "data/envs.json", "data.json");
  const std::string target = project.Write("target/keep.txt", "");
  Validator validator(project);
  validator.cfg.TargetDirectory = fs::path(target).parent_path().string();
  validator.cfg.DataJsonIdentifier = "env:prod";
  models::ZentrailYamlConfig model;
  // "../data.json" resolves above the target folder, so it is refused with a file error before any
  // copy is written.
  model.DataJSONPath = {"../data.json"};
  auto checked = validator.Run(model);
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(CodedOf(checked.err()).code, "ERR::OS::FILE");
  EXPECT_FALSE(fs::exists(project / "data_temp.json"));
}

TEST(DataFileCheckTest, UndecodableDataFiles) {
  struct Case {
    std::string text;
    bool decodes;
  };
  const Case cases[] = {
      {"{\"env\": \"prod\"}", false},               // one object instead of a list
      {"[1, 2]", false},                            // items that are no objects
      {"\xEF\xBB\xBF[{\"env\": \"prod\"}]", true},  // a byte-order mark is dropped
      {"\xEF\xBB\xBF", false},                      // but the mark alone is no document
      {"[{\"env\": \"prod\"}", false},
      {std::string(600, '[') + std::string(600, ']'), false},  // nested too deep
  };
  // Each case gets a fresh project, so a copy from an earlier case cannot affect the next.
  for (const auto& c : cases) {
    Project project;
    const std::string path = project.Write("users.json", c.text);
    Validator validator(project);
    validator.cfg.DataJsonIdentifier = "env:prod";
    models::ZentrailYamlConfig model;
    model.DataJSONPath = {"users.json"};
    auto checked = validator.Run(model);
    EXPECT_EQ(checked.ok(), c.decodes) << c.text.substr(0, 40);
    if (c.decodes) {
      // The copy is named after the data file, here users_temp.json.
      EXPECT_TRUE(fs::exists(project / "users_temp.json"));
    } else {
      const Coded coded = CodedOf(checked.err());
      // Every decoding failure gives the same code, the "Unable to unmarshal. " prefix and one
      // extra line naming the file.
      EXPECT_EQ(coded.code, "ERR::JSON::UN_MAR") << c.text.substr(0, 40);
      EXPECT_TRUE(coded.message.starts_with("Unable to unmarshal. ")) << coded;
      EXPECT_EQ(coded.extras, std::vector<std::string>{"Invalid data.json found with filename " + path});
    }
  }
}

TEST(DataFileCheckTest, LimitConcurrencyLowersTheConcurrencyToTheEntries) {
  Project project;
  project.Write("creds.json", R"([{"u":1},{"u":2},{"u":3},{"u":4}])");
  for (bool readyMadeArchive : {false, true}) {
    Validator validator(project);
    // UseZip names a ready-made archive, so the lowered concurrency cannot be written into it.
    if (readyMadeArchive) validator.cfg.UseZip = project / "payload.zip";
    models::ZentrailYamlConfig model;
    model.DataJSONPath = {"creds.json"};
    model.Concurrency = 10;
    model.LimitConcurrency = true;
    auto checked = validator.Run(model);
    // Concurrency drops from 10 to the four entries in both runs, even when the run then fails on
    // the archive.
    EXPECT_EQ(model.Concurrency, 4);
    if (readyMadeArchive) {
      EXPECT_EQ(CodedOf(checked.err()),
                (Coded{"ERR::ZIP::WRITE",
                       "Unable to write in zip file. can't overwrite concurrency in already created zip folder",
                       {}}));
    } else {
      ASSERT_TRUE(checked.ok()) << checked.err().Error();
      EXPECT_TRUE(validator.logger.Messages(lumber::Level::Debug)
                      .back()
                      .starts_with("Concurrency is getting overwritten by number of credentials provided in "));
    }
  }
  // Without a filter no copy is written.
  EXPECT_FALSE(fs::exists(project / "creds_temp.json"));
}

TEST(DataFileCheckTest, WithoutLimitTheConcurrencyStays) {
  Project project;
  project.Write("creds.json", R"([{"u":1}])");
  Validator validator(project);
  models::ZentrailYamlConfig model;
  model.DataJSONPath = {"creds.json"};
  model.Concurrency = 10;
  ASSERT_TRUE(validator.Run(model).ok());
  // Without LimitConcurrency a single entry does not lower the concurrency of 10.
  EXPECT_EQ(model.Concurrency, 10);
  EXPECT_EQ(validator.logger.Messages(lumber::Level::Debug).back(), "Concurrency is not getting overwritten");
}

TEST(DataFileCheckTest, TheCopyTakesTheDataFilesModeAtMost0644) {
  if (platform::OSName() == "windows") GTEST_SKIP() << "Windows files carry no permission bits";
  Project project;
  const std::string data = CopyFixture(project, "data/envs.json", "data.json");
  // A 0600 file gives a 0600 copy. 0644, 0777 and read-only 0444 all give 0644, so the copy is
  // writable by its owner and never by group or others.
  for (auto [mode, expected] : {std::pair{0600u, 0600u}, {0644u, 0644u}, {0777u, 0644u}, {0444u, 0644u}}) {
    fs::permissions(data, static_cast<fs::perms>(mode));
    Validator validator(project);
    validator.cfg.DataJsonIdentifier = "env:qa";
    models::ZentrailYamlConfig model;
    ASSERT_TRUE(validator.Run(model).ok());
    EXPECT_EQ(static_cast<unsigned>(fs::status(project / "data_temp.json").permissions() & fs::perms::mask), expected)
        << std::oct << mode;
  }
}

TEST(DataFileCheckTest, AFailedCopyIsOnlyLogged) {
  Project project;
  CopyFixture(project, "data/envs.json", "data.json");
  // A non-empty directory sits at the copy's path, so writing the copy fails.
  fs::create_directories(project / "data_temp.json/inside");
  Validator validator(project);
  validator.cfg.DataJsonIdentifier = "env:prod";
  models::ZentrailYamlConfig model;
  auto checked = validator.Run(model);
  ASSERT_TRUE(checked.ok()) << checked.err().Error();
  // The check still succeeds and still sets the concurrency; the write failure shows up only as
  // one error-level line.
  EXPECT_EQ(model.Concurrency, 2);
  const auto errors = validator.logger.Messages(lumber::Level::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("Unable to write. "), std::string::npos) << errors[0];
  EXPECT_NE(errors[0].find("    error in writing json file"), std::string::npos) << errors[0];
}

// A stand-in for the discovery helper at the path the check runs (under wine,
// the program that relays its run to the script): it keeps its arguments, one
// per line, in the file that HELPER_ARGS names, and answers "true" when one
// of them is "smoke".
class FakeHelper {
 public:
  // args_ is declared before argsEnv_, so it is initialised first and can be handed to the
  // environment variable. Reordering the members would pass an empty value.
  explicit FakeHelper(const Project& project) : args_(project / ".quorvex/args.txt"), argsEnv_("HELPER_ARGS", args_) {
    // The script appends each argument on its own line. It prints a space-padded "true" when any
    // argument is "smoke" and "false" otherwise.
    const std::string program = testing::ToolProgram(
        "#!/bin/sh\n"
        "printf '%s\\n' \"$@\" >> \"$HELPER_ARGS\"\n"
        "for a in \"$@\"; do [ \"$a\" = smoke ] && { echo ' true '; exit 0; }; done\n"
        "echo false\n");
    EXPECT_FALSE(program.empty());
    // The script goes where the check looks for the helper, under .quorvex, and is made
    // owner-executable.
    fs::permissions(project.Write(".quorvex/" + testing::ProgramName("fennick"), program), fs::perms::owner_all);
  }
  // What the helper was given, over all its runs.
  std::string Args() const { return ReadText(args_); }

 private:
  std::string args_;
  testing::ScopedEnv argsEnv_;
};

TEST(DataFileCheckTest, TaggedEntriesBecomeOneEntryPerAccount) {
  Project project;
  CopyFixture(project, "data/tagged.json", "data.json");
  const FakeHelper helper(project);
  Validator validator(project);
  validator.cfg.DataJsonIdentifier = "TAGS";
  models::YamlPreProcessPayload prePass;
  // The list value is joined with commas into the single --query argument shown below.
  prePass.Vars["TAGS"] = support::Value(models::TextList{"cat == 'a'", "$(touch pwned-query)"});
  models::ZentrailYamlConfig model;
  auto checked = validator.Run(model, prePass);
  ASSERT_TRUE(checked.ok()) << checked.err().Error();
  // The copy has one entry per account, u1 to u3, each carrying the tags of the helper run that
  // answered "true". That sets the concurrency to 3.
  EXPECT_EQ(model.Concurrency, 3);
  EXPECT_EQ(validator.fennick.calls, 3);  // the entries with a tag key and accounts
  // The helper ran twice, once for each tag list. Its arguments are --query, --specificTags
  // followed by each tag as its own argument, then --frameWork csharp and --parseGrammar.
  EXPECT_EQ(ReadText(project / "data_temp.json"),
            R"j([{"TAGS":"payments","Tags":["smoke","$(touch pwned)"],"ZENTRAIL_CONCURRENCY":3,"ZENTRAIL_INDEX":0,)j"
            R"j("env":"e1","pin":1111,"user":"u1"},)j"
            R"j({"TAGS":"payments","Tags":["smoke","$(touch pwned)"],"ZENTRAIL_CONCURRENCY":3,"ZENTRAIL_INDEX":1,)j"
            R"j("env":"e1","user":"u2"},)j"
            R"j({"TAGS":"payments","Tags":["smoke","$(touch pwned)"],"ZENTRAIL_CONCURRENCY":3,"ZENTRAIL_INDEX":2,)j"
            R"j("env":"e1","id":12345678901234567890,"user":"u3"}])j");
  // Each value is one argument; nothing of them reached a shell.
  EXPECT_EQ(helper.Args(),
            "--query\ncat == 'a',$(touch pwned-query)\n--specificTags\nsmoke\n$(touch pwned)\n--frameWork\ncsharp\n"
            "--parseGrammar\n"
            "--query\ncat == 'a',$(touch pwned-query)\n--specificTags\nregression\n--frameWork\ncsharp\n"
            "--parseGrammar\n");
  EXPECT_FALSE(fs::exists(project / "pwned"));
  EXPECT_FALSE(fs::exists(project / "pwned-query"));
}

TEST(DataFileCheckTest, TagFilterFailures) {
  Project project;
  CopyFixture(project, "data/tagged.json", "data.json");
  const FakeHelper helper(project);

  Validator missingQuery(project);
  missingQuery.cfg.DataJsonIdentifier = "tags";  // any case is the tags mode, but the entries use "TAGS"
  models::ZentrailYamlConfig model;
  // The entries carry their tags under "TAGS", so a lower-case key finds nothing. The check fails
  // with NTFND before the helper is fetched.
  auto none = missingQuery.Run(model);
  EXPECT_EQ(CodedOf(none.err()).code, "ERR::DATA::NTFND");
  EXPECT_EQ(missingQuery.fennick.calls, 0);

  Validator noQuery(project);
  noQuery.cfg.DataJsonIdentifier = "TAGS";
  // The key matches, but the query is in neither the pre-pass vars nor the environment. The error
  // names the data file.
  auto unset = noQuery.Run(model);
  EXPECT_EQ(CodedOf(unset.err()),
            (Coded{"ERR::OS::ENV",
                   "Env variable not present. TAGS value not set in vars or env " + (project / "data.json"),
                   {}}));

  Validator brokenHelper(project);
  brokenHelper.env.vars["TAGS"] = "cat == 'b'";
  brokenHelper.cfg.DataJsonIdentifier = "TAGS";
  brokenHelper.fennick.err = support::New("download failed");
  // The fetch error is returned unchanged, and the one error line adds the download message after
  // it.
  auto broken = brokenHelper.Run(model);
  EXPECT_EQ(broken.err().Error(), "download failed");
  EXPECT_EQ(brokenHelper.logger.Messages(lumber::Level::Error).size(), 1u);
  EXPECT_NE(brokenHelper.logger.Messages(lumber::Level::Error)[0].find(
                "download failed    Unable to download dependency binary."),
            std::string::npos);

  Validator fromEnvironment(project);
  fromEnvironment.env.vars["TAGS"] = "cat == 'b'";
  fromEnvironment.cfg.DataJsonIdentifier = "TAGS";
  // The environment supplies the query when the pre-pass vars have none, and it reaches the helper
  // as the --query value.
  ASSERT_TRUE(fromEnvironment.Run(model).ok());
  EXPECT_NE(helper.Args().find("--query\ncat == 'b'\n"), std::string::npos);
}

TEST(DataFileCheckTest, FilterForms) {
  struct Case {
    std::string text;
    DataFilter::Mode mode;
    std::string key;
    std::vector<std::string> values;
  };
  // An empty filter gives None. "key:values" gives Values, but only the text up to a second colon
  // is read, so "env:a:b,c" keeps just "a". Values are deduplicated in first-seen order, and
  // "env:" gives one empty value. "tag" and "tags" in any case select Tags, and anything else is
  // Invalid.
  const Case cases[] = {
      {"", DataFilter::Mode::None, "", {}},
      {"env:prod", DataFilter::Mode::Values, "env", {"prod"}},
      {"env:prod:ignored", DataFilter::Mode::Values, "env", {"prod"}},
      {"env:a,b,a", DataFilter::Mode::Values, "env", {"a", "b"}},
      {"env:a:b,c", DataFilter::Mode::Values, "env", {"a"}},
      {"env:", DataFilter::Mode::Values, "env", {""}},
      {"TAGS", DataFilter::Mode::Tags, "", {}},
      {"tag", DataFilter::Mode::Tags, "", {}},
      {"Tags", DataFilter::Mode::Tags, "", {}},
      {"name", DataFilter::Mode::Invalid, "", {}},
  };
  for (const auto& c : cases) {
    const DataFilter filter = ParseDataFilter(c.text);
    EXPECT_EQ(filter.mode, c.mode) << c.text;
    EXPECT_EQ(filter.key, c.key) << c.text;
    EXPECT_EQ(filter.values, c.values) << c.text;
  }
  // Only a lower-case ".json" is replaced. Any other name, including ".JSON", simply gains
  // "_temp.json".
  EXPECT_EQ(FilteredCopyPath("/p/users.json"), "/p/users_temp.json");
  EXPECT_EQ(FilteredCopyPath("/p/data.JSON"), "/p/data.JSON_temp.json");
  EXPECT_EQ(FilteredCopyPath("/p/data"), "/p/data_temp.json");
}

TEST(DataFileCheckTest, ConcurrencyIsOverriddenOnlyByFewerRows) {
  Project project;
  Validator validator(project);
  FileValidatorManager manager(
      {.cfg = validator.cfg, .logger = validator.logger, .fennick = validator.fennick, .runner = validator.runner});
  models::ZentrailYamlConfig model;
  model.Concurrency = 5;
  // The override applies only when the row count is below the concurrency: 4 against 5 is true,
  // while 5 or 6 is false.
  EXPECT_TRUE(manager.CheckConcurrencyOverride(support::Context::Background(), model, 4));
  EXPECT_FALSE(manager.CheckConcurrencyOverride(support::Context::Background(), model, 5));
  EXPECT_FALSE(manager.CheckConcurrencyOverride(support::Context::Background(), model, 6));
}

}  // namespace
}  // namespace quorvex::filevalidator
