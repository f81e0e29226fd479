#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "common/fake_environment.h"
#include "foundation/config/config.h"
#include "foundation/config/settings_table.h"
#include "foundation/errs/errs.h"
#include "platform/temp_folder.h"
#include "support/cli/command.h"

namespace quorvex::config {
namespace {

namespace fs = std::filesystem;

// The command tree with the flags the program declares, built from the
// settings table alone.
std::unique_ptr<cli::Command> CommandTree() {
  auto root = std::make_unique<cli::Command>();
  root->Use = "Quorvex";
  DeclareFlags(root->PersistentFlags(), FlagHome::Root);
  for (const auto& [use, home] : {std::pair{"analyze", FlagHome::Analyze}, std::pair{"serve", FlagHome::Serve}}) {
    auto sub = std::make_unique<cli::Command>();
    sub->Use = use;
    DeclareFlags(sub->PersistentFlags(), home);
    root->AddCommand(std::move(sub));
  }
  return root;
}

// A working folder, a home folder and an environment of our own, so that no
// setting of the machine running the tests leaks in.
class Layers {
 public:
  Layers()
      : work_(std::move(*platform::TempFolder::Make("cfg-work-"))),
        home_(std::move(*platform::TempFolder::Make("cfg-home-"))) {}

  std::map<std::string, std::string> env;

  void Write(const std::string& relative, const std::string& text, bool inHome = false) {
    fs::path path = fs::path(inHome ? home_.path() : work_.path()) / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
  std::string WorkPath(const std::string& relative) const { return (fs::path(work_.path()) / relative).string(); }

  support::Result<Config> Load(const std::vector<std::string>& args) {
    root_ = CommandTree();
    auto found = root_->Find(args);
    if (!found.ok()) return found.err();
    std::string notices;
    if (auto err = found->cmd->Flags().Parse(found->args, notices)) return err;
    testing::FakeEnvironment environment(env);
    return config::Load(*found->cmd, Sources{.env = environment, .workDir = work_.path(), .homeDir = home_.path()});
  }

  // Whether SettingsFileFound finds a configuration file that gives settings.
  bool FileFound(const std::vector<std::string>& args) {
    root_ = CommandTree();
    auto found = root_->Find(args);
    std::string notices;
    EXPECT_TRUE(found.ok() && !found->cmd->Flags().Parse(found->args, notices));
    testing::FakeEnvironment environment(env);
    return SettingsFileFound(*found->cmd,
                             Sources{.env = environment, .workDir = work_.path(), .homeDir = home_.path()});
  }

  std::optional<Config> MustLoad(const std::vector<std::string>& args) {
    auto cfg = Load(args);
    EXPECT_TRUE(cfg.ok()) << cfg.err().Error();
    return cfg.ok() ? *cfg : Config{};
  }

 private:
  platform::TempFolder work_, home_;
  std::unique_ptr<cli::Command> root_;
};

const char* const kYaml =
    "scan: true\n"
    "target-directory: file-dir\n"
    "concurrency: 4\n"
    "target-path: [f1, f2]\n"
    "env: stage\n";

TEST(ConfigLoad, FlagBeatsEnvironmentBeatsFileBeatsDefault) {
  struct Row {
    const char* name;
    std::vector<std::string> flags;
    std::map<std::string, std::string> env;
    const char* file;
    bool scan;
    std::string targetDir;
    int concurrency;
    std::vector<std::string> targetPath;
    std::string envName;
  };
  const std::map<std::string, std::string> envLayer = {{"JQW_SCAN", "false"},
                                                       {"JQW_TARGET-DIRECTORY", "env-dir"},
                                                       {"JQW_CONCURRENCY", "5"},
                                                       {"JQW_TARGET-PATH", "e1 e2"},
                                                       {"JQW_ENV", "dev"}};
  const Row rows[] = {
      {"defaults", {}, {}, nullptr, false, "", 0, {}, "prod"},
      {"file", {}, {}, kYaml, true, "file-dir", 4, {"f1", "f2"}, "stage"},
      {"environment over file", {}, envLayer, kYaml, false, "env-dir", 5, {"e1", "e2"}, "dev"},
      {"flags over environment",
       {"--scan", "-t", "flag-dir", "--concurrency", "3", "--target-path", "p1,p2", "-e", "preprod"},
       envLayer,
       kYaml,
       true,
       "flag-dir",
       3,
       {"p1", "p2"},
       "preprod"},
      {"a switch given false beats the environment",
       {"--scan=false"},
       {{"JQW_SCAN", "true"}},
       nullptr,
       false,
       "",
       0,
       {},
       "prod"},
      {"an empty variable counts as absent",
       {},
       {{"JQW_TARGET-DIRECTORY", ""}, {"JQW_ENV", ""}},
       kYaml,
       true,
       "file-dir",
       4,
       {"f1", "f2"},
       "stage"},
      {"file zero, environment five", {}, {{"JQW_CONCURRENCY", "5"}}, "concurrency: 0\n", false, "", 5, {}, "prod"},
  };
  for (const Row& row : rows) {
    Layers s;
    s.env = row.env;
    if (row.file) s.Write(".bellwick.yaml", row.file);
    auto cfg = s.MustLoad(row.flags);
    EXPECT_EQ(cfg->Scan, row.scan) << row.name;
    EXPECT_EQ(cfg->TargetDirectory, row.targetDir) << row.name;
    EXPECT_EQ(cfg->Concurrency, row.concurrency) << row.name;
    EXPECT_EQ(cfg->TargetPath, row.targetPath) << row.name;
    EXPECT_EQ(cfg->Env, row.envName) << row.name;
  }
}

TEST(ConfigLoad, EveryFileFormat) {
  // The same settings in each format; formats without lists give the globs
  // as one text, which is split at white space.
  const std::pair<const char*, const char*> files[] = {
      {"json",
       R"({"scan": true, "target-directory": "file-dir", "concurrency": 4, "target-path": ["f1", "f2"],
           "User": "file-user", "LogConfig": {"FileLevel": "warn", "EnableConsole": false}})"},
      {"toml",
       "scan = true\ntarget-directory = \"file-dir\"\nconcurrency = 4\ntarget-path = [\"f1\", \"f2\"]\n"
       "User = \"file-user\"\n[LogConfig]\nFileLevel = \"warn\"\nEnableConsole = false\n"},
      {"yaml",
       "scan: true\ntarget-directory: file-dir\nconcurrency: 4\ntarget-path:\n  - f1\n  - f2\nUser: file-user\n"
       "LogConfig:\n  FileLevel: warn\n  EnableConsole: false\n"},
      {"yml",
       "scan: true\ntarget-directory: file-dir\nconcurrency: 4\ntarget-path: [f1, f2]\nuser: file-user\n"
       "logconfig: {filelevel: warn, enableconsole: false}\n"},
      {"properties",
       "# settings\nscan=true\ntarget-directory = file-dir\nconcurrency: 4\ntarget-path=f1 f2\nUser=file-user\n"
       "LogConfig.FileLevel=warn\nLogConfig.EnableConsole=false\n"},
      {"props",
       "scan=true\ntarget-directory=file-dir\nconcurrency=4\ntarget-path=f1 \\\n  f2\nUser=file-user\n"
       "LogConfig.FileLevel=warn\nLogConfig.EnableConsole=false\n"},
      {"prop",
       "scan true\ntarget-directory file-dir\nconcurrency 4\ntarget-path f1 f2\nUser file-user\n"
       "LogConfig.FileLevel warn\nLogConfig.EnableConsole false\n"},
      {"dotenv",
       "scan=true\ntarget-directory=file-dir\nconcurrency=4\ntarget-path=\"f1 f2\"\nUser=file-user\n"
       "LogConfig.FileLevel=warn\nLogConfig.EnableConsole=false\n"},
      {"env",
       "# comment\nexport scan=true\ntarget-directory='file-dir'\nconcurrency=4\ntarget-path=f1 f2\n"
       "User=file-user\nLogConfig.FileLevel=warn\nLogConfig.EnableConsole=false\n"},
      {"ini",
       "scan = true\ntarget-directory = file-dir\nconcurrency = 4\ntarget-path = f1 f2\nUser = file-user\n"
       "; the logger\n[LogConfig]\nFileLevel = warn\nEnableConsole = false\n"},
  };
  for (const auto& [ext, text] : files) {
    Layers s;
    s.Write(std::string(".bellwick.") + ext, text);
    auto cfg = s.MustLoad({});
    EXPECT_TRUE(cfg->Scan) << ext;
    EXPECT_EQ(cfg->TargetDirectory, "file-dir") << ext;
    EXPECT_EQ(cfg->Concurrency, 4) << ext;
    EXPECT_EQ(cfg->TargetPath, (std::vector<std::string>{"f1", "f2"})) << ext;
    EXPECT_EQ(cfg->User, "file-user") << ext;
    EXPECT_EQ(cfg->LogConfig.FileLevel, "warn") << ext;
    EXPECT_FALSE(cfg->LogConfig.EnableConsole) << ext;
    EXPECT_EQ(cfg->LogConfig.ConsoleLevel, "info") << ext << ": the other defaults stay";
  }
}

TEST(ConfigLoad, FileSearchOrderAndUnreadableFiles) {
  {  // the first extension in order wins
    Layers s;
    s.Write(".bellwick.yaml", "user: from-yaml\n");
    s.Write(".bellwick.json", R"({"user": "from-json"})");
    EXPECT_EQ(s.MustLoad({})->User, "from-json");
  }
  {  // the working folder before the home folder; the home folder when alone
    Layers s;
    s.Write(".bellwick/.bellwick.toml", "user = \"from-home\"\n", true);
    EXPECT_EQ(s.MustLoad({})->User, "from-home");
    s.Write(".bellwick.ini", "user = from-work\n");
    EXPECT_EQ(s.MustLoad({})->User, "from-work");
  }
  {  // a file we cannot read or parse leaves the layer empty, without an error; the
     // user's own file is never repaired, so text in it that is not well-formed is such a fault
    for (const auto& [name, text] :
         std::vector<std::pair<std::string, std::string>>{{".bellwick.hcl", "user = \"x\"\n"},
                                                          {".bellwick.json", "{user: "},
                                                          {".bellwick.yaml", "a: [b\n"},
                                                          {".bellwick.json", "{\"user\": \"caf\xe9\"}"},
                                                          {".bellwick.json", "{\"user\": \"x\\ud83d\"}"}}) {
      Layers s;
      s.Write(name, text);
      s.Write(".bellwick/.bellwick.json", R"({"user": "from-home"})", true);
      auto cfg = s.MustLoad({});
      EXPECT_EQ(cfg->User, "") << name;
      EXPECT_EQ(cfg->Env, "prod") << name;
    }
  }
  {  // a named file replaces the search; a missing or unknown one is ignored
    Layers s;
    s.Write(".bellwick.json", R"({"user": "searched"})");
    s.Write("custom/settings.toml", "user = \"named\"\n");
    EXPECT_EQ(s.MustLoad({"--quorvex-config", s.WorkPath("custom/settings.toml")})->User, "named");
    EXPECT_EQ(s.MustLoad({"-c", s.WorkPath("missing.json")})->User, "");
    s.Write("custom/settings.conf", "user = named\n");
    EXPECT_EQ(s.MustLoad({"-c", s.WorkPath("custom/settings.conf")})->User, "");
    // A folder is no file to read: no file was found.
    fs::create_directories(s.WorkPath("folder.yaml"));
    EXPECT_EQ(s.MustLoad({"-c", s.WorkPath("folder.yaml")})->User, "");
    EXPECT_FALSE(s.FileFound({"-c", s.WorkPath("folder.yaml")}));
    EXPECT_FALSE(s.FileFound({"-c", s.WorkPath("missing.json")}));
    EXPECT_TRUE(s.FileFound({"-c", s.WorkPath("custom/settings.toml")}));
    EXPECT_TRUE(s.FileFound({}));
    // Load says nothing of the file it read: each step of a command loads
    // its own record, and the command says once that the file was found.
    ::testing::internal::CaptureStdout();
    s.MustLoad({"-c", s.WorkPath("custom/settings.toml")});
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  }
  {  // a file that only parses to nothing gave no settings: not found
    Layers s;
    s.Write(".bellwick.yaml", "# nothing set\n");
    EXPECT_FALSE(s.FileFound({}));
  }
  {  // a folder that bears a file's name is no file: the search goes on
    Layers s;
    fs::create_directories(s.WorkPath(".bellwick.json"));
    s.Write(".bellwick.yaml", "user: from-yaml\n");
    EXPECT_EQ(s.MustLoad({})->User, "from-yaml");
  }
}

TEST(ConfigLoad, KeysOfTheFields) {
  Layers s;
  s.env = {{"JQW_USER", "env-user"},
           {"JQW_KEY", "env-key"},
           {"JQW_LOGCONFIG_FILELEVEL", "error"},
           {"JQW_LOGCONFIG_ENABLEFILE", "false"},
           {"JQW_LOGFILE", "/var/log/q"},
           {"JQW_ORGID", "42"},
           {"JQW_PROJECT_FILE", "p.json"}};
  auto cfg = s.MustLoad({"--add-testids", "true", "--runson", "linux,win", "--job-secret-file", "s.env"});
  EXPECT_EQ(cfg->User, "env-user");
  EXPECT_EQ(cfg->Key, "env-key");
  EXPECT_EQ(cfg->LogConfig.FileLevel, "error");
  EXPECT_FALSE(cfg->LogConfig.EnableFile);
  EXPECT_TRUE(cfg->LogConfig.EnableConsole);
  EXPECT_FALSE(cfg->LogConfig.ConsoleJSONFormat);
  EXPECT_TRUE(cfg->LogConfig.FileJSONFormat);
  EXPECT_EQ(cfg->LogConfig.FileLocation, "./quorvex-cli.log");
  EXPECT_EQ(cfg->LogFile, "/var/log/q");
  EXPECT_EQ(cfg->OrgID, "42");
  EXPECT_EQ(cfg->ProjectFilePath, "p.json");
  EXPECT_TRUE(cfg->AddTestIds);
  EXPECT_EQ(cfg->RunsOn, "linux,win");
  EXPECT_EQ(cfg->SecretsFile, "s.env");
  EXPECT_EQ(cfg->APIServerPort, 9191);
  EXPECT_EQ(cfg->Env, "prod");

  EXPECT_FALSE(s.MustLoad({"--add-testids", "yes"})->AddTestIds);
  EXPECT_EQ(s.MustLoad({"--server-port", "9300"})->APIServerPort, 9300);
  auto analyze = s.MustLoad({"analyze", "--test-match", "a,b", "--hide-file-tree", "--remote", "-t", "d"});
  EXPECT_EQ(analyze->TestFilesMatch, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(analyze->HideFileTree);
  EXPECT_TRUE(analyze->Remote);
  EXPECT_EQ(analyze->TargetDirectory, "d");
}

TEST(ConfigLoad, TextsReadAsTheKindTheFieldNeeds) {
  // A text of the environment (or a file) read as a switch or an integer.
  struct Row {
    std::string text;
    bool scan;
    int64_t concurrency;
  };
  const Row rows[] = {
      {"1", true, 1},
      {"t", true, 0},
      {"TRUE", true, 0},
      {"True", true, 0},
      {"yes", false, 0},
      {"on", false, 0},
      {"0x10", false, 16},
      {"010", false, 8},
      {"1_000", false, 1000},
      {"5.0", false, 5},
      {"5.000", false, 5},
      {"5.", false, 0},
      {"5.5", false, 0},
      {"abc", false, 0},
      {" 7", false, 0},
      {"-3", false, -3},
      // Integers are 64-bit: past 2^31 they keep their value; past 2^63 no
      // number is read.
      {"3000000000", false, 3000000000},
      {"9223372036854775807", false, 9223372036854775807},
      {"9223372036854775808", false, 0},
  };
  for (const Row& row : rows) {
    Layers s;
    s.env = {{"JQW_SCAN", row.text}, {"JQW_CONCURRENCY", row.text}};
    auto cfg = s.MustLoad({});
    EXPECT_EQ(cfg->Scan, row.scan) << row.text;
    EXPECT_EQ(cfg->Concurrency, row.concurrency) << row.text;
  }
  // A file's own types: a number as a switch, a switch and a number as texts.
  Layers s;
  s.Write(".bellwick.yaml", "scan: 2\nconcurrency: true\nuser: 123\nkey: false\ntests-per-tunnel: 2.9\n");
  auto cfg = s.MustLoad({});
  EXPECT_TRUE(cfg->Scan);
  EXPECT_EQ(cfg->Concurrency, 1);
  EXPECT_EQ(cfg->User, "123");
  EXPECT_EQ(cfg->Key, "false");
  EXPECT_EQ(cfg->TestsPerTunnel, 2);

  // A file's float beyond the 64-bit range gives no integer.
  Layers big;
  big.Write(".bellwick.toml", "concurrency = 6e19\ntests-per-tunnel = 4294967296\n");
  auto bigCfg = big.MustLoad({});
  EXPECT_EQ(bigCfg->Concurrency, 0);
  EXPECT_EQ(bigCfg->TestsPerTunnel, 4294967296);
  // A flag beyond it is the flag parser's range error.
  auto flag = big.Load({"--concurrency", "99999999999999999999"});
  ASSERT_FALSE(flag.ok());
  EXPECT_NE(flag.err().Error().find("a whole number from -9223372036854775808 to 9223372036854775807 is wanted"),
            std::string::npos)
      << flag.err().Error();
  EXPECT_EQ(big.MustLoad({"--concurrency", "3000000000"})->Concurrency, 3000000000);
}

TEST(ConfigLoad, YamlScalarsAsATextFieldReadsThem) {
  // Plain YAML numbers are numbers first, so a text field gets their value
  // written back; quoted ones stay as written.
  const std::pair<const char*, const char*> cases[] = {
      {"0x1f", "31"},  {"017", "15"},    {"1_000", "1000"},  {"1.50", "1.5"},    {".5", "0.5"},
      {"1e3", "1000"}, {"-2", "-2"},     {"'0x1f'", "0x1f"}, {"\"017\"", "017"}, {"12abc", "12abc"},
      {"yes", "yes"},  {"True", "true"}, {"1.2.3", "1.2.3"}, {"+", "+"},
  };
  for (const auto& [scalar, text] : cases) {
    Layers s;
    s.Write(".bellwick.yaml", std::string("user: ") + scalar + "\n");
    EXPECT_EQ(s.MustLoad({})->User, text) << scalar;
  }
}

TEST(ConfigLoad, JobFileKeysAndNoTrack) {
  Layers s;
  s.env = {{"JQW_YML_CONFIG_FILE", "env.yaml"}};
  EXPECT_EQ(s.MustLoad({})->YamlConfigFile, "env.yaml");
  auto both = s.MustLoad({"--config", "cli.yaml"});
  EXPECT_EQ(both->YamlConfigFile, "cli.yaml");
  EXPECT_EQ(both->Config, "cli.yaml");

  s.env = {{"JQW_NO_TRACK", "true"}};
  EXPECT_TRUE(s.MustLoad({})->NoTrackJob);
  EXPECT_TRUE(s.MustLoad({"--no-track=false"})->NoTrackJob) << "either key being true switches it on";
  s.env = {};
  EXPECT_TRUE(s.MustLoad({"--no-track"})->NoTrackJob);
  EXPECT_FALSE(s.MustLoad({})->NoTrackJob);
}

TEST(ConfigLoad, Vars) {
  struct Case {
    std::vector<std::string> entries;
    std::vector<Var> vars;
  };
  const Case good[] = {
      {{"a=1, 2,,3"}, {{"a", {"1", "2", "3"}}}},
      {{"a=1 ,2 , 3"}, {{"a", {"1", "2", "3"}}}},
      {{"a=b=c"}, {{"a", {"b=c"}}}},
      {{"a="}, {{"a", {""}}}},
      {{"a=,x"}, {{"a", {"", "x"}}}},
      {{"a=1 2"}, {{"a", {"1 2"}}}},
      {{"x=1", "y=one,two"}, {{"x", {"1"}}, {"y", {"one", "two"}}}},
      {{}, {}},
  };
  for (const auto& c : good) {
    Layers s;
    std::vector<std::string> args;
    for (const auto& e : c.entries) args.insert(args.end(), {"--vars", e});
    EXPECT_EQ(s.MustLoad(args)->Vars, c.vars) << ::testing::PrintToString(c.entries);
  }

  const std::pair<const char*, std::string> bad[] = {
      {"a=1,b=2",
       "invalid usage for multiple vars, please use it in this format: \n\t\t\t\t\t\t\t--vars \"var1=1\" --vars "
       "\"var2=1,2,3\" --vars \"var3=one,two\""},
      {"novalue", "Invalid var: novalue, accepts in the format: key=val1,val2"},
  };
  for (const auto& [entry, text] : bad) {
    Layers s;
    auto cfg = s.Load({"--vars", "ok=1", "--vars", entry});
    ASSERT_FALSE(cfg.ok()) << entry;
    const errs::Err* coded = errs::AsErr(cfg.err());
    ASSERT_NE(coded, nullptr);
    EXPECT_EQ(coded->Code, "ERR::REC::SET");
    EXPECT_EQ(coded->Message, "Unable to recursively set. " + text);
    EXPECT_EQ(coded->OrigErr.Error(), text);
  }
}

TEST(ConfigSettings, HelpShowsOnlyTheDefaultsTheFlagsDeclare) {
  // "prod" is the environment's built-in default, which the flag does not
  // declare; the server port's flag declares its default.
  cli::FlagSet flags;
  DeclareFlags(flags, FlagHome::Root);
  const std::string usages = flags.FlagUsages();
  EXPECT_NE(usages.find(" Environment.\n"), std::string::npos) << usages;
  EXPECT_NE(usages.find(" Port number for the server (default \"9191\")\n"), std::string::npos) << usages;
  EXPECT_EQ(usages.find("prod"), std::string::npos) << usages;
}

TEST(ConfigTargetDirectory, AbsoluteAndStoredBackWhenResolved) {
  const std::string cwd = fs::current_path().string();
  Config cfg;
  EXPECT_EQ(*cfg.GetTargetDirectory(), cwd);
  cfg.ResolveTargetDirectory();
  EXPECT_EQ(cfg.TargetDirectory, cwd);

  // The system's own separators, no separator at the end.
  const std::string project = (fs::path(cwd) / "sub" / "project").string();
  cfg.TargetDirectory = "sub/./dir/../project/";
  EXPECT_EQ(*cfg.GetTargetDirectory(), project);
  EXPECT_EQ(cfg.TargetDirectory, "sub/./dir/../project/") << "asking does not change the record";
  cfg.ResolveTargetDirectory();
  EXPECT_EQ(cfg.TargetDirectory, project);
  EXPECT_EQ(*cfg.GetTargetDirectory(), project);

  // "/abs/as/given/" here, "C:\\abs/as/given/" on Windows.
  const std::string absolute = (fs::current_path().root_path() / "abs/as/given/").string();
  cfg.TargetDirectory = absolute;
  cfg.ResolveTargetDirectory();
  EXPECT_EQ(*cfg.GetTargetDirectory(), absolute);
  EXPECT_EQ(cfg.TargetDirectory, absolute);
}

TEST(ConfigLoad, AFileThatBreachesTheReadersCapsIsAnErrorNamingIt) {
  std::string nested;
  for (int i = 0; i < 20000; ++i) nested += "{\"a\":";
  nested += "1" + std::string(20000, '}');
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {".bellwick.yaml", "user: &u [*u]\n", ".bellwick.yaml: yaml: line 1: alias *u refers to a node that contains it"},
      {".bellwick.yml",
       "a: &a [x, x, x, x, x, x, x, x]\nb: &b [*a, *a, *a, *a, *a, *a, *a, *a]\n"
       "c: &c [*b, *b, *b, *b, *b, *b, *b, *b]\nd: &d [*c, *c, *c, *c, *c, *c, *c, *c]\n"
       "e: &e [*d, *d, *d, *d, *d, *d, *d, *d]\nf: &f [*e, *e, *e, *e, *e, *e, *e, *e]\n"
       "g: [*f, *f, *f, *f, *f, *f, *f, *f]\n",
       ".bellwick.yml: yaml: line 7: the document expands to more than 1000000 nodes"},
      {".bellwick.json", nested, ".bellwick.json: invalid JSON: the document nests deeper than 512 levels"},
      {".bellwick.env", "USER=x\n" + std::string(2 << 20, '#'), ".bellwick.env is larger than 1048576 bytes"},
  };
  for (const auto& [name, text, message] : cases) {
    Layers s;
    s.Write(name, text);
    auto cfg = s.Load({});
    ASSERT_FALSE(cfg.ok()) << name;
    EXPECT_NE(cfg.err().Error().find("cannot read the configuration file"), std::string::npos) << cfg.err().Error();
    EXPECT_NE(cfg.err().Error().find(message), std::string::npos) << cfg.err().Error();
  }
#ifndef _WIN32
  // Windows has no named pipes among its files.
  {  // a named FIFO is refused at once instead of hanging the start
    Layers s;
    ASSERT_EQ(::mkfifo(s.WorkPath("pipe.json").c_str(), 0600), 0);
    auto cfg = s.Load({"-c", s.WorkPath("pipe.json")});
    ASSERT_FALSE(cfg.ok());
    EXPECT_NE(cfg.err().Error().find("pipe.json is not a regular file"), std::string::npos) << cfg.err().Error();
  }
#endif
}

TEST(ConfigLoad, TomlNestingStopsAtTheParsersLimit) {
  Layers s;
  s.Write(".bellwick.toml", "user = \"x\"\na = " + std::string(3000, '[') + std::string(3000, ']') + "\n");
  EXPECT_EQ(s.MustLoad({})->User, "") << "a file the parser refuses leaves the layer empty";
}

}  // namespace
}  // namespace quorvex::config
