// The load sequence's own steps: defaults, alternative keys, the version
// rules, the discovery command, the secrets check and the pre-pass record.
#include <gtest/gtest.h>

#include "foundation/global/global.h"
#include "jobfile/models/yaml_schema.h"
#include "yamlconfigmanager_test_support.h"

namespace quorvex::yamlconfigmanager {
namespace {

using testing::LoadText;

TEST(LoadSequenceTest, DefaultsOfAModelAreSetAroundTheFile) {
  Project project;
  auto [loaded, harness] = LoadText(project, "runson: linux\n");
  ASSERT_FALSE(loaded.Err) << loaded.Err.Error();
  const models::ZentrailYamlConfig& model = *loaded.Model;
  EXPECT_EQ(model.Version, "0.1");
  ASSERT_TRUE(model.Framework.Args.has_value());
  EXPECT_TRUE(model.Framework.Args->ResignApp);
  EXPECT_TRUE(model.CollectLocalGitData);
  EXPECT_EQ(model.SourcePayload.VerifySSL, std::optional<bool>(true));
  EXPECT_EQ(model.BetaFeature.at("setPartiallyCompletedAsCompleted"), support::Value(false));
  EXPECT_TRUE(harness->Logged(lumber::Level::Debug, "Tunnel: false"));
}

TEST(LoadSequenceTest, ValuesOfTheFileReplaceTheDefaults) {
  Project project;
  auto [loaded, harness] =
      LoadText(project, "version: \"0.2\"\n" QVX_UNSPLIT
                        "runson: linux\n"
                        "collectLocalGitData: false\n"
                        "framework:\n  name: raw\n  args:\n    resignApp: false\n"
                        "sourcePayload:\n  platform: git\n  link: https://git.example.com/r.git\n  verifySSL: false\n"
                        "betaFeature:\n  setPartiallyCompletedAsCompleted: true\n  other: 1\n"
                        "tunnel: true\n");
  ASSERT_FALSE(loaded.Err) << loaded.Err.Error();
  const models::ZentrailYamlConfig& model = *loaded.Model;
  EXPECT_FALSE(model.Framework.Args->ResignApp);
  EXPECT_FALSE(model.CollectLocalGitData);
  EXPECT_EQ(model.SourcePayload.VerifySSL, std::optional<bool>(false));
  EXPECT_EQ(model.BetaFeature.at("setPartiallyCompletedAsCompleted"), support::Value(true));
  EXPECT_EQ(model.BetaFeature.at("other"), support::Value(int64_t{1}));
  EXPECT_TRUE(harness->Logged(lumber::Level::Debug, "Tunnel: true"));
}

TEST(LoadSequenceTest, ReferencesOfSwitchesAreReadFromTheLoadersEnvironment) {
  Project project;
  project.Write("quorvex.yaml",
                "version: \"0.2\"\n" QVX_SPLIT_READY "runson: linux\ntunnel: ${QVX_TUNNEL}\nappium: ${QVX_APPIUM}\n");
  LoaderHarness harness(project);
  harness.env.vars = {{"QVX_TUNNEL", "true"}, {"QVX_APPIUM", "False"}};
  auto loaded = harness.Load();
  ASSERT_FALSE(loaded.Err) << loaded.Err.Error();
  EXPECT_TRUE(loaded.Model->Tunnel.GetBoolValue());
  EXPECT_FALSE(loaded.Model->Appium.GetBoolValue());
}

TEST(LoadSequenceTest, PartiallyCompletedSwitchMustBeABoolean) {
  Project project;
  auto [loaded, harness] =
      LoadText(project, "runson: linux\nbetaFeature:\n  setPartiallyCompletedAsCompleted: \"yes\"\n");
  ASSERT_FALSE(loaded.Err) << loaded.Err.Error();
  EXPECT_EQ(loaded.Model->BetaFeature.at("setPartiallyCompletedAsCompleted"), support::Value(false));
}

TEST(LoadSequenceTest, OnPremisesModeLeavesLocalGitDataOff) {
  const bool before = global::IsOnPrem;
  global::IsOnPrem = true;
  Project project;
  auto [loaded, harness] = LoadText(project, "version: \"0.2\"\n" QVX_SPLIT_READY "runson: linux\n");
  global::IsOnPrem = before;
  ASSERT_FALSE(loaded.Err) << loaded.Err.Error();
  EXPECT_FALSE(loaded.Model->CollectLocalGitData);
}

TEST(LoadSequenceTest, LocalDiscoveryIsStaticOnlyInVersionPointOne) {
  struct Case {
    std::string version;
    std::string mode;
  };
  const Case cases[] = {
      {"", "static"}, {"version: \"0.1\"\n", "static"}, {"version: \"0.2\"\n" QVX_SPLIT_READY "", "local"}};
  for (const auto& c : cases) {
    Project project;
    auto [loaded, harness] =
        LoadText(project, c.version + "runson: linux\ntestDiscovery:\n  mode: local\n  type: raw\n  command: x\n");
    ASSERT_FALSE(loaded.Err) << loaded.Err.Error();
    EXPECT_EQ(loaded.Model->TestDiscovery.at("mode"), support::Value(c.mode)) << c.version;
  }
}

TEST(LoadSequenceTest, BuildReplacesBuildNameWithAWarning) {
  struct Case {
    std::string args;
    std::string buildName;
    bool warned;
  };
  const Case cases[] = {
      {"build: b1\n    buildName: b2\n", "b1", true},
      {"build: b1\n", "b1", false},
      {"buildName: b2\n", "b2", false},
  };
  for (const auto& c : cases) {
    Project project;
    auto [loaded, harness] = LoadText(project,
                                      "version: \"0.2\"\n"
                                      "concurrency: 1\nrunson: linux\nframework:\n  name: appium\n  args:\n    " +
                                          c.args);
    ASSERT_FALSE(loaded.Err) << loaded.Err.Error();
    EXPECT_EQ(loaded.Model->Framework.Args->BuildName, c.buildName);
    const auto warnings = harness->logger.Messages(lumber::Level::Warn);
    if (c.warned) {
      EXPECT_EQ(warnings, std::vector<std::string>{"WARN: Found build and buildName flags, Using build: b1"});
    } else {
      EXPECT_TRUE(warnings.empty());
    }
  }
}

TEST(LoadSequenceTest, AlternativeKeysAreFoldedIntoTheirMainKeys) {
  Project project;
  auto [loaded, harness] = LoadText(project, "version: \"0.2\"\n" QVX_UNSPLIT
                                             "runson: linux\n"
                                             "framework:\n  name: appium\n  args:\n    network: true\n"
                                             "uploadArtefacts:\n  - name: old\n    path: [a]\n"
                                             "uploadArtifacts:\n  - name: new\n    path: [b, c]\n"
                                             "taskIdentifierInNonConflictingArtifacts: true\n"
                                             "globalPre:\n  mode: remote\n  commands: [from-global]\n"
                                             "beforeAll:\n  mode: local\n  commands: [from-before-all]\n"
                                             "globalPost:\n  mode: remote\n  commands: [post-global]\n"
                                             "afterAll:\n  commands: []\n");
  ASSERT_FALSE(loaded.Err) << loaded.Err.Error();
  const models::ZentrailYamlConfig& model = *loaded.Model;
  EXPECT_TRUE(model.Framework.Args->NetworkLog);
  ASSERT_EQ(model.UploadArtefacts.size(), 1u);
  EXPECT_EQ(model.UploadArtefacts[0].Name, "new");
  EXPECT_EQ(model.UploadArtefacts[0].Path, (models::TextList{"b", "c"}));
  EXPECT_TRUE(model.TaskIdentifierInNonConflictingArtefacts);
  EXPECT_EQ(model.GlobalPre.Mode, "local");
  EXPECT_EQ(model.GlobalPre.Commands, models::TextList{"from-before-all"});
  // An afterAll without commands leaves globalPost alone.
  EXPECT_EQ(model.GlobalPost.Commands, models::TextList{"post-global"});
}

TEST(LoadSequenceTest, BothStatusOnlySwitchesCannotBeOn) {
  Project project;
  auto [loaded, harness] =
      LoadText(project, "version: \"0.2\"\n" QVX_SPLIT_READY
                        "runson: linux\nscenarioCommandStatusOnly: true\nframeworkStatusOnly: true\n");
  ASSERT_TRUE(loaded.Err);
  EXPECT_EQ(errs::AsErr(loaded.Err), nullptr);
  EXPECT_EQ(loaded.Err.Error(), "ScenarioCommandStatusOnly and FrameworkStatusOnly can't be provided together");
  EXPECT_EQ(loaded.Model, nullptr);
  EXPECT_EQ(harness->secrets.calls, 0);
}

TEST(LoadSequenceTest, VersionPointZeroIsLoadedWithItsNotice) {
  Project project;
  auto [loaded, harness] = LoadText(project, "version: \"0.0\"\n");
  ASSERT_FALSE(loaded.Err) << loaded.Err.Error();
  EXPECT_TRUE(harness->Logged(
      lumber::Level::Info,
      "Important: We're deprecating the 0.0 version of Quorvex YAML and will no longer support it after 8th Feb "
      "2023, Wednesday. Quorvex has evolved to a state where the 0.0 version can no longer support all of our "
      "features or security needs. Still we know this is a change and we are here to support you through the "
      "transition if you\u2019re using this particular version. Please reach out to us if you need any assistance."));
}

TEST(LoadSequenceTest, AutomaticDiscoveryTakesTheHelpersCommand) {
  Project project;
  project.Write("quorvex.yaml", "version: \"0.1\"\nrunson: linux\ntestDiscovery:\n  type: automatic\n  command: old\n");
  LoaderHarness harness(project);
  harness.discovery.command = "fennick --query=\"a\"";
  auto loaded = harness.Load();
  ASSERT_FALSE(loaded.Err) << loaded.Err.Error();
  EXPECT_EQ(harness.discovery.calls, 1);
  EXPECT_EQ(loaded.Model->TestDiscovery.at("command"), support::Value("fennick --query=\"a\""));

  harness.discovery.err = support::New("helper unavailable");
  loaded = harness.Load();
  EXPECT_EQ(loaded.Err.Error(), "helper unavailable");
  EXPECT_EQ(loaded.Model, nullptr);
  EXPECT_EQ(harness.secrets.calls, 1);  // the failed load ended before the secrets check
}

TEST(LoadSequenceTest, OtherDiscoveryTypesKeepTheirCommand) {
  Project project;
  project.Write("quorvex.yaml", "version: \"0.1\"\nrunson: linux\ntestDiscovery:\n  type: raw\n  command: ls tests\n");
  LoaderHarness harness(project);
  auto loaded = harness.Load();
  ASSERT_FALSE(loaded.Err) << loaded.Err.Error();
  EXPECT_EQ(harness.discovery.calls, 0);
  EXPECT_EQ(loaded.Model->TestDiscovery.at("command"), support::Value("ls tests"));
}

TEST(LoadSequenceTest, SecretsCheckSeesTheModelAndTheSecretFile) {
  Project project;
  project.Write("quorvex.yaml", "runson: linux\n");
  LoaderHarness harness(project);
  harness.cfg.SecretsFile = "secrets.env";
  ASSERT_FALSE(harness.Load().Err);
  EXPECT_EQ(harness.secrets.calls, 1);
  EXPECT_EQ(harness.secrets.seenFile, "secrets.env");
  EXPECT_EQ(harness.secrets.seenVersion, "0.1");  // the version default comes first

  harness.secrets.err = errs::ErrYmlVal("Secret Key TOKEN not found in vault");
  auto loaded = harness.Load();
  EXPECT_EQ(CodedOf(loaded.Err),
            (Coded{"ERR::YML::VAL", "Invalid yaml content: Secret Key TOKEN not found in vault", {}}));
  EXPECT_EQ(loaded.Model, nullptr);
}

TEST(LoadSequenceTest, PrePassRecordIsReturnedBesideTheModel) {
  Project project;
  auto [loaded, harness] = LoadText(project, "version: \"0.2\"\n" QVX_SPLIT_READY
                                             "runson: linux\n"
                                             "strict: true\n"
                                             "base:\n  yamls: []\n"
                                             "vars:\n  OS: [win, linux]\n  N: 5\n");
  ASSERT_FALSE(loaded.Err) << loaded.Err.Error();
  EXPECT_TRUE(loaded.PrePass.Strict);
  EXPECT_EQ(loaded.PrePass.VarsWithBackwardSupport("OS"), (models::TextList{"win", "linux"}));
  EXPECT_EQ(loaded.Model->Vars, loaded.PrePass.Vars);
}

TEST(LoadSequenceTest, PrePassIsKeptWhenALaterStepFails) {
  Project project;
  auto [loaded, harness] =
      LoadText(project, "vars:\n  A: x\nscenarioCommandStatusOnly: true\nframeworkStatusOnly: true\n");
  ASSERT_TRUE(loaded.Err);
  EXPECT_EQ(loaded.PrePass.VarsWithBackwardSupport("A"), models::TextList{"x"});
}

TEST(LoadSequenceTest, AnAliasCycleOrExplosionInTheVarsEndsTheLoadWithItsLine) {
  std::string explosion = "vars:\n  l0: &l0 [x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i < 9; ++i) {
    const std::string n = std::to_string(i), prev = std::to_string(i - 1);
    explosion += "  l" + n + ": &l" + n + " [*l" + prev + ", *l" + prev + ", *l" + prev + ", *l" + prev + ", *l" +
                 prev + ", *l" + prev + ", *l" + prev + ", *l" + prev + ", *l" + prev + "]\n";
  }
  const std::pair<std::string, std::string> cases[] = {
      {"vars:\n  a: &a [*a]\n", "line 2: alias *a refers to a node that contains it"},
      {explosion, "the document expands to more than 1000000 nodes"},
  };
  for (const auto& [text, want] : cases) {
    Project project;
    auto [loaded, harness] = LoadText(project, text);
    ASSERT_TRUE(loaded.Err) << text;
    EXPECT_NE(loaded.Err.Error().find(want), std::string::npos) << loaded.Err.Error();
  }
}

TEST(LoadSequenceTest, ProcessedJobFileIsTheModelAsYaml) {
  Project project;
  auto [loaded, harness] = LoadText(project,
                                    "version: \"0.2\"\n"
                                    "framework:\n  name: testng\nrunson: linux\nconcurrency: 3\n");
  ASSERT_FALSE(loaded.Err) << loaded.Err.Error();
  auto content = harness->loader->GetYamlContent(support::Context::Background(), *loaded.Model);
  ASSERT_TRUE(content.ok());
  EXPECT_EQ(*content, support::ToYaml(*loaded.Model));
  models::ZentrailYamlConfig again;
  ASSERT_FALSE(support::FromYaml(*content, again));
  EXPECT_EQ(again.Runson, "linux");
  EXPECT_EQ(again.Concurrency, 3);
  EXPECT_EQ(again.SourcePayload.VerifySSL, std::optional<bool>(true));
}

TEST(LoadSequenceTest, TheAccessKeyIsNeverLogged) {
  const std::string texts[] = {
      "version: \"0.0\"\nuser: u\nkey: sk-file-secret\nframework:\n  args:\n    build: b\n    buildName: n\n",
      "key: sk-file-secret\nscenarioCommandStatusOnly: true\nframeworkStatusOnly: true\n",
      "key: sk-file-secret\nconcurrency: [1]\n",
  };
  for (const auto& text : texts) {
    Project project;
    project.Write("quorvex.yaml", text);
    LoaderHarness harness(project);
    harness.cfg.Key = "sk-flag-secret";
    harness.Load();
    ASSERT_FALSE(harness.logger.Entries().empty());
    for (const auto& entry : harness.logger.Entries()) {
      EXPECT_EQ(entry.message.find("secret"), std::string::npos) << entry.message;
    }
  }
}

}  // namespace
}  // namespace quorvex::yamlconfigmanager
