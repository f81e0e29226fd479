// The load sequence: the one road from the job file on disk to the run's
// model. The steps run in a fixed order and the first failure ends the load;
// steps whose rules live elsewhere call them in their place.
#include <filesystem>

#include "foundation/configmanager/org_preferences.h"
#include "foundation/errs/errs.h"
#include "foundation/global/global.h"
#include "foundation/lumber/logger.h"
#include "foundation/terminal/terminal_helper.h"
#include "jobfile/models/yaml_schema.h"
#include "jobfile/yamlconfigmanager/job_file_bytes.h"
#include "jobfile/yamlconfigmanager/yaml_config_manager.h"
#include "support/format.h"

namespace quorvex::yamlconfigmanager {

namespace {

// SGR codes handed to terminal.Colored: 33 and 36 are the standard ANSI yellow and cyan
// foregrounds, 101 the bright red background that the version 0.0 notice is shown on.
constexpr int kSgrYellow = 33;
constexpr int kSgrCyan = 36;
constexpr int kRedBackground = 101;

// NormaliseModel returns this as an error when both status-only flags are true, and the load stops
// there.
constexpr std::string_view kStatusOnlyConflict =
    "ScenarioCommandStatusOnly and FrameworkStatusOnly can't be provided together";
constexpr std::string_view kVersionZeroNotice =
    "Important: We're deprecating the 0.0 version of Quorvex YAML and will no longer support it after 8th Feb 2023, "
    "Wednesday. Quorvex has evolved to a state where the 0.0 version can no longer support all of our features or "
    "security needs. Still we know this is a change and we are here to support you through the transition if "
    "you\u2019re using this particular version. Please reach out to us if you need any assistance.";
// settleModel returns this when the job file held a reference and cfg_.UseZip names an archive.
constexpr std::string_view kZipEnvOverwrite = "Can't overwrite env variables in already created zip folder";

// The model before the file is read: every key at its zero value except the
// two whose defaults differ.
std::unique_ptr<models::ZentrailYamlConfig> FreshModel() {
  auto model = std::make_unique<models::ZentrailYamlConfig>();
  // Engaging Args before decoding means ResignApp starts as true in the model the decoder fills.
  model->Framework.Args.emplace();
  model->Framework.Args->ResignApp = true;
  // Local git data collection starts on, except on on-prem builds.
  model->CollectLocalGitData = !global::IsOnPrem;
  return model;
}

// Keys the file may spell in two ways, and keys that imply others.
void NormaliseAliases(models::ZentrailYamlConfig& model, lumber::Logger& logger,
                      const terminal::TerminalHelper& terminal) {
  // The BeforeAll and AfterAll spellings replace GlobalPre and GlobalPost only when they list
  // commands; the cast copies just the shared base part.
  if (!model.BeforeAll.Commands.empty()) model.GlobalPre = static_cast<const models::GlobalPre&>(model.BeforeAll);
  if (!model.AfterAll.Commands.empty()) model.GlobalPost = static_cast<const models::GlobalPost&>(model.AfterAll);
  if (model.Framework.Args.has_value()) {
    models::FrameworkArgs& args = *model.Framework.Args;
    // Network only ever turns NetworkLog on, never off.
    if (args.Network) args.NetworkLog = true;
    // When both are given, build wins and a warning names it: build b2 with buildName b1 ends with
    // BuildName b2.
    if (!args.Build.empty()) {
      if (!args.BuildName.empty()) {
        logger.Warnf("%s: Found build and buildName flags, Using build: %s", terminal.Colored("WARN", kSgrYellow),
                     terminal.Colored(args.Build, kSgrCyan));
      }
      args.BuildName = args.Build;
    }
  }
  // A non-empty UploadArtifacts overwrites UploadArtefacts; the boolean alias can turn the other
  // spelling on but never off.
  if (!model.UploadArtifacts.empty()) model.UploadArtefacts = model.UploadArtifacts;
  if (model.TaskIdentifierInNonConflictingArtifacts) model.TaskIdentifierInNonConflictingArtefacts = true;
}

void DefaultVersion(models::ZentrailYamlConfig& model) {
  // An absent version is taken as 0.1. Under 0.1 a testDiscovery mode of the string "local"
  // becomes "static"; any other mode, or a non-string one, is left as it is.
  if (model.Version.empty()) model.Version = "0.1";
  if (!model.IsPointOne()) return;
  auto mode = model.TestDiscovery.find("mode");
  if (mode != model.TestDiscovery.end() && mode->second.IsString() && mode->second.AsString() == "local") {
    mode->second = support::Value("static");
  }
}

// True only for a string type equal to "automatic"; applyOverrides then builds
// testDiscovery.command.
bool IsAutomaticDiscovery(const models::ZentrailYamlConfig& model) {
  auto type = model.TestDiscovery.find("type");
  return type != model.TestDiscovery.end() && type->second.IsString() && type->second.AsString() == "automatic";
}

void DefaultBetaFeature(models::ZentrailYamlConfig& model) {
  auto flag = model.BetaFeature.find("setPartiallyCompletedAsCompleted");
  // A missing or non-boolean flag becomes false; a boolean the file sets is kept.
  if (flag == model.BetaFeature.end() || !flag->second.IsBool()) {
    model.BetaFeature["setPartiallyCompletedAsCompleted"] = support::Value(false);
  }
}

// Only the matrix's os list is read; any of the three Windows names makes applyDefaults escape
// special characters.
bool RunsOnWindowsInMatrix(const models::ZentrailYamlConfig& model) {
  auto os = model.Matrix.find("os");
  if (os == model.Matrix.end()) return false;
  for (const auto& name : os->second) {
    if (name == "win" || name == "win10" || name == "win11") return true;
  }
  return false;
}

// The keys' aliases and the version's defaults, and what the file may not
// ask for together.
support::error NormaliseModel(models::ZentrailYamlConfig& model, lumber::Logger& logger,
                              const terminal::TerminalHelper& terminal) {
  // Aliases are merged before the version defaults and the checks, so later steps see one spelling
  // of each key.
  NormaliseAliases(model, logger, terminal);
  DefaultVersion(model);
  if (model.ScenarioCommandStatusOnly && model.FrameworkStatusOnly) {
    return support::New(std::string(kStatusOnlyConflict));
  }
  // A 0.0 job file still loads; the version only adds the notice to the log.
  if (model.IsPointZero()) logger.Infof("%s", terminal.Colored(kVersionZeroNotice, kRedBackground));
  return nullptr;
}

// Every failure that goes through here drops the model, so the caller gets a model or an error,
// not both.
LoadResult Failed(LoadResult result, support::error err) {
  result.Model.reset();
  result.Err = std::move(err);
  return result;
}

}  // namespace

// logger_ is tied to asWritten_, which Load clears at its start.
YamlConfigManager::YamlConfigManager(Deps deps)
    : cfg_(deps.cfg),
      // A failed lookup leaves the folder empty; the candidates then say so.
      targetDir_(deps.cfg.GetTargetDirectory().value_or("")),
      fromOutside_(deps.fromOutside),
      logger_(deps.logger, asWritten_),
      terminal_(deps.terminal),
      platformCapabilitiesManager_(deps.capabilities),
      planReader_(deps.planReader),
      secrets_(deps.secrets),
      discoveryCommand_(deps.discoveryCommand),
      requester_(deps.requester),
      clients_(deps.clients),
      clock_(deps.clock),
      env_(deps.env) {}

// ctx is unused; the model is serialised as it stands.
support::Result<std::string> YamlConfigManager::GetYamlContent(const support::Context& /*ctx*/,
                                                               const models::ZentrailYamlConfig& model) {
  return support::ToYaml(model);
}

LoadResult YamlConfigManager::Load(const support::Context& ctx, const configmanager::OrgPreferences& preferences) {
  // Cleared on each Load so that nothing held from an earlier load carries into this one.
  asWritten_.Clear();
  LoadResult result;
  // Order: read and substitute, decode, settle, tunnel options, dependent scenarios, code
  // directory. The first error stops the rest.
  auto substituted = readSubstituted(result.PrePass);
  if (!substituted.ok()) return Failed(std::move(result), substituted.err());
  auto decoded = decodeJobFile(substituted->Text, result.PrePass);
  if (!decoded.ok()) return Failed(std::move(result), decoded.err());
  std::unique_ptr<models::ZentrailYamlConfig> model = std::move(*decoded);

  // From here on an error may quote the substituted text: its values are
  // written back as the references they came from.
  auto fail = [this, &result](support::error err) { return Failed(std::move(result), hideSubstitutedValues(err)); };
  if (auto err = settleModel(ctx, *model, substituted->HadReference, preferences)) return fail(err);
  // Unlike every other failure here, a tunnel-option error returns the settled model along with
  // the error.
  if (auto err = SetTunnelOpts(*model, preferences)) {
    result.Model = std::move(model);
    result.Err = hideSubstitutedValues(err);
    return result;
  }
  if (auto err = handleDependentScenariosInTestDiscovery(*model)) return fail(err);
  logger_.Debugf("Tunnel: %t", model->Tunnel.GetBoolValue());
  // The code directory is set only on a model that passed every earlier step.
  SetCodeDirectory(*model);
  result.Model = std::move(model);
  return result;
}

support::Result<Substituted> YamlConfigManager::readSubstituted(models::YamlPreProcessPayload& prePass) {
  // The search starts from targetDir_, which is empty when the config gave no target directory.
  // yamlFilePath_ is stored before the read so decodeJobFile can resolve base yamls against it.
  QVX_TRY_ASSIGN(const std::string path, findConfigFilePath(targetDir_));
  logger_.Debugf("using %s config from : %s", "quorvex", path);
  yamlFilePath_ = path;
  QVX_TRY_ASSIGN(const std::string raw, readJobFile(path));
  // The raw text is preprocessed first; vars inherited from the file's path are added, then
  // references in the raw text and in the config object are replaced, and cfg_ is overwritten with
  // the result.
  QVX_TRY_ASSIGN(prePass, PreProcess(raw, logger_));
  QVX_TRY(getInheritedVars(path, prePass));
  QVX_TRY_ASSIGN(Substituted substituted, replaceEnvVariables(raw, prePass));
  QVX_TRY_ASSIGN(cfg_, replaceEnvVarsInConfigObject(prePass));
  return substituted;
}

support::Result<std::unique_ptr<models::ZentrailYamlConfig>> YamlConfigManager::decodeJobFile(
    const std::string& text, models::YamlPreProcessPayload& prePass) {
  std::unique_ptr<models::ZentrailYamlConfig> model = FreshModel();
  // Environment lookups during decoding go through env_.
  support::DecodeContext decoding{.lookupEnv = [this](std::string_view name) { return env_.Get(name); }};
  if (auto err = support::FromYaml(text, *model, decoding)) {
    // The parse error is wrapped, its substituted values hidden, written to the log records only,
    // and returned.
    support::error parse = hideSubstitutedValues(errs::ErrParZrYaml(err.Error()));
    lumber::RecordsOnly(logger_).Errorf("%s", parse.Error());
    return parse;
  }
  // Vars from the preprocess pass replace whatever the decoder put in Vars.
  model->Vars = prePass.Vars;
  if (!model->Base.Yamls.empty()) {
    // Base yamls are resolved from the job file's folder, "." for a bare file name.
    if (auto err = inheritBaseYamls(DirectoryOf(yamlFilePath_), *model, prePass)) {
      return hideSubstitutedValues(errs::ErrParZrYaml(err.Error()));
    }
  }
  return model;
}

support::error YamlConfigManager::settleModel(const support::Context& ctx, models::ZentrailYamlConfig& model,
                                              bool hadReference, const configmanager::OrgPreferences& preferences) {
  QVX_TRY(NormaliseModel(model, logger_, terminal_));
  QVX_TRY(applyOverrides(ctx, model));
  // A ready-made archive already holds the job file as it was written, so
  // the values substituted here could never reach the remote machines.
  if (hadReference && !cfg_.UseZip.empty()) return errs::ErrZipWrite(kZipEnvOverwrite);
  QVX_TRY(secrets_.ValidateSecretsKey(model, cfg_.SecretsFile));
  ValidateArtefactName(model);
  checkCustomVarsReplacementForYamlKeys(model);
  QVX_TRY(prepareArtefactFolders(model));
  QVX_TRY(validatePartialReports(model));
  QVX_TRY(applyDefaults(ctx, model));
  QVX_TRY(overrideDiffUploadConfig(model, preferences));
  // Validate runs last, on the model with every override and default applied.
  return Validate(ctx, model, preferences);
}

support::error YamlConfigManager::applyOverrides(const support::Context& ctx, models::ZentrailYamlConfig& model) {
  overrideConcurrency(model);
  QVX_TRY(overrideRunsOn(model));
  overrideJobLabels(model);
  // The built command replaces any testDiscovery.command the file set, and it is built after
  // concurrency, runs-on and labels are overridden.
  if (IsAutomaticDiscovery(model)) {
    QVX_TRY_ASSIGN(const std::string command, discoveryCommand_.FennickCommandBuilder(ctx, model));
    model.TestDiscovery["command"] = support::Value(command);
  }
  QVX_TRY(Interpolate(ctx, model));
  assignPreToPreDirectives(model);
  assignBackgroundToBackgroundDirectives(model);
  assignPostToPostDirectives(model);
  assignAfterEachScenarioToDirectives(model);
  return nullptr;
}

support::error YamlConfigManager::applyDefaults(const support::Context& ctx, models::ZentrailYamlConfig& model) {
  overrideConcurrencyFromEnv(model);
  // VerifySSL defaults to true only when the file leaves it unset; an explicit false stays.
  if (!model.SourcePayload.VerifySSL.has_value()) model.SourcePayload.VerifySSL = true;
  DefaultBetaFeature(model);
  if (RunsOnWindowsInMatrix(model)) QVX_TRY(EscapeSpecialChar(ctx, model));
  addTriggerSource(model);
  auto testType = detectTestType(model);
  // A failed detection is logged and the load goes on; only a "playwright" result is written to
  // TestType, and any other result leaves TestType as the file set it.
  if (!testType.ok()) {
    logger_.Errorf("%s Automatic test type detection failed.", testType.err().Error());
  } else if (*testType == "playwright") {
    model.TestType = "playwright";
    logger_.Debugf("Automatic test type detected - %s", *testType);
  }
  return nullptr;
}

}  // namespace quorvex::yamlconfigmanager
