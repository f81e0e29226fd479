// YamlConfigManager: the job-file loader. It chooses the job file (the
// --config flag, the entry "quorvex.yaml" of a --use-zip archive, or the
// first of the candidate names in the target directory), reads it, and turns
// it into the run's model through the load sequence, whose steps run in a
// fixed order (Load in load.cpp). The loader starts no tasks and holds no
// locks; one loader serves one run.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/config/config.h"
#include "foundation/lumber/as_written_logger.h"
#include "jobfile/models/zentrail_yaml_config.h"
#include "jobfile/yamlconfigmanager/framework_rules.h"
#include "jobfile/yamlconfigmanager/services.h"
#include "jobfile/yamlconfigmanager/zentrail_yaml_config_manager.h"
#include "platform/system.h"
#include "support/result.h"
#include "support/substitutions.h"
#include "foundation/httpclient/fwd.h"
#include "foundation/requests/fwd.h"
#include "foundation/terminal/fwd.h"

namespace quorvex::yamlconfigmanager {

// The job file's names, tried in this order in the target directory.
inline constexpr std::array<std::string_view, 6> kCandidateNames = {
    "quorvex.yaml", "quorvex.yml", ".quorvex.yaml", ".quorvex.yml", ".zentrail.yaml", ".zentrail.yml",
};

// The entry of a --use-zip archive that holds the job file (exact name).
inline constexpr std::string_view kZipEntryName = "quorvex.yaml";

// No variable may expand to more values than this: references multiply
// their values out, and a few lists would otherwise exhaust memory.
inline constexpr size_t kMaxExpandedValues = 10000;

// The raw job file's text after `${NAME}` substitution, and whether the text
// held any reference at all (resolved or not).
struct Substituted {
  std::string Text;
  bool HadReference = false;
};

// The pre-pass of raw job-file text: `vars`, `strict` and `base` only, read
// before any substitution. A failure is logged and is ERR::PAR::ZR_YAML.
support::Result<models::YamlPreProcessPayload> PreProcess(std::string_view raw, lumber::Logger& logger);

// The pre-pass of one base file: ERR::BASE::ZRY when it does not exist (not
// logged), ERR::READ::ZR_YAML when it cannot be read, ERR::PAR::ZR_YAML when
// it does not parse (both logged).
support::Result<models::YamlPreProcessPayload> readYamlFile(const std::string& path, lumber::Logger& logger);

// Each entry split on ","; every part trimmed into the result, and every part
// but the keywords "currentUser" and "org" must be one e-mail address.
support::Result<models::TextList> validateAddresses(const models::TextList& list);

// Moves a file by copying it (the destination's folders made as needed) and
// removing the source; a link at the destination is refused.
support::error MoveFile(const std::string& source, const std::string& destination);

class YamlConfigManager final : public ZentrailYamlConfigManager {
 public:
  struct Deps {
    const config::Config& cfg;  // the command line's settings; copied
    lumber::Logger& logger;
    // The run's record of values taken from the environment or --vars, each
    // with the reference it replaced: such a value may be a secret, and the
    // run writes it back as its reference wherever it shows text.
    support::Substitutions& fromOutside;
    const terminal::TerminalHelper& terminal;
    CapabilitiesManager& capabilities;  // for the validation rules
    LoadTestPlanReader& planReader;     // for the validation rules
    SecretsManagerI& secrets;
    DiscoveryCommandBuilder& discoveryCommand;
    // The service's operating-system list, for the validation rules.
    requests::Requester& requester;
    // The region check's catalogue request.
    const httpclient::ClientFactory& clients;
    // The time of the raw framework's default build name.
    const Clock& clock = SystemClock();
    // Where `${NAME}` references and the variables the loader reads are
    // looked up.
    const platform::Environment& env = platform::ProcessEnvironment();
  };

  explicit YamlConfigManager(Deps deps);

  support::Result<std::string> GetYamlContent(const support::Context& ctx,
                                              const models::ZentrailYamlConfig& model) override;
  std::string GetYamlFilePath() const override { return yamlFilePath_; }
  LoadResult Load(const support::Context& ctx, const configmanager::OrgPreferences& preferences) override;

  // The settings the loader works with: after Load, the copy in which
  // `${NAME}` references were substituted.

 private:
  // ---- the load sequence (load.cpp) ----

  // The job file found and read, its pre-pass taken into `prePass`, its
  // references substituted; the settings' references too, into cfg_.
  support::Result<Substituted> readSubstituted(models::YamlPreProcessPayload& prePass);
  // The substituted text decoded into a fresh model and merged over its
  // base files; its errors already quote the job file as written.
  support::Result<std::unique_ptr<models::ZentrailYamlConfig>> decodeJobFile(const std::string& text,
                                                                             models::YamlPreProcessPayload& prePass);
  // From the decoded model to the validated one: aliases and defaults,
  // overrides, references and directives, secrets, artefact folders and
  // report entries, then the validation rules.
  support::error settleModel(const support::Context& ctx, models::ZentrailYamlConfig& model, bool hadReference,
                             const configmanager::OrgPreferences& preferences);
  // The flags' overrides, the discovery command, the interpolated
  // references and the directives.
  support::error applyOverrides(const support::Context& ctx, models::ZentrailYamlConfig& model);
  // The defaults that depend on the settled keys, and the detected test type.
  support::error applyDefaults(const support::Context& ctx, models::ZentrailYamlConfig& model);

  // ---- finding and reading the job file (find_config.cpp) ----

  // The job file's path: --config, else the --use-zip archive, else the
  // first candidate that exists. With no candidate, the last candidate's own
  // stat error.
  support::Result<std::string> findConfigFilePath(const std::string& targetDir);
  // The job file's bytes: from the --use-zip archive when one is named
  // (whatever path was chosen), else from `path`.
  support::Result<std::string> readJobFile(const std::string& path);
  support::Result<std::string> readFromZip(const std::string& archive);

  // ---- variable substitution (substitution.cpp) ----

  support::Result<Substituted> replaceEnvVariables(std::string_view text, models::YamlPreProcessPayload& prePass);
  support::Result<config::Config> replaceEnvVarsInConfigObject(models::YamlPreProcessPayload& prePass);
  void checkCustomVarsReplacementForYamlKeys(models::ZentrailYamlConfig& model);
  // `err` with every substituted value written back as the reference that
  // brought it in, so that an error quotes the job file as written. `err`
  // itself when it holds none.
  support::error hideSubstitutedValues(const support::error& err) const;
  support::error Interpolate(const support::Context& ctx, models::ZentrailYamlConfig& model);
  support::error EscapeSpecialChar(const support::Context& ctx, models::ZentrailYamlConfig& model);

  // ---- base-file inheritance (inheritance.cpp) ----

  // Fills the names the job file leaves undefined from its base files.
  support::error getInheritedVars(const std::string& path, models::YamlPreProcessPayload& prePass);
  // Merges the model over its base files; the result replaces `model`.
  support::error inheritBaseYamls(const std::string& dir, models::ZentrailYamlConfig& model,
                                  models::YamlPreProcessPayload& prePass);
  // `listing` merged over the fold of its bases (each already merged over its
  // own bases); `chain` holds the absolute paths of the listing files.
  support::error superImposeYamlParamsInBaseYamls(const std::string& dir, models::ZentrailYamlConfig& listing,
                                                  models::YamlPreProcessPayload& prePass,
                                                  std::vector<std::string>& chain);
  // One base file read, substituted and decoded.
  support::Result<std::unique_ptr<models::ZentrailYamlConfig>> fetchYaml(const std::string& path,
                                                                         models::YamlPreProcessPayload& prePass);
  // One merge step: `upper` over `lower`, into `lower`.
  support::error superimposeYamls(const models::ZentrailYamlConfig* upper, models::ZentrailYamlConfig* lower);

  // ---- overrides and defaults (overrides.cpp) ----

  void overrideConcurrency(models::ZentrailYamlConfig& model);
  // --runson, or without it the systems of the --discovery-file tree, as
  // the systems of the run.
  support::error overrideRunsOn(models::ZentrailYamlConfig& model);
  // The systems of the --discovery-file tree, joined with ",".
  support::Result<std::string> fetchRunsOnFromDiscoveryFile();
  void overrideJobLabels(models::ZentrailYamlConfig& model);
  void assignPreToPreDirectives(models::ZentrailYamlConfig& model);
  void assignBackgroundToBackgroundDirectives(models::ZentrailYamlConfig& model);
  void assignPostToPostDirectives(models::ZentrailYamlConfig& model);
  void assignAfterEachScenarioToDirectives(models::ZentrailYamlConfig& model);
  void overrideConcurrencyFromEnv(models::ZentrailYamlConfig& model);
  void addTriggerSource(models::ZentrailYamlConfig& model);
  support::Result<std::string> detectTestType(const models::ZentrailYamlConfig& model);
  support::error overrideDiffUploadConfig(models::ZentrailYamlConfig& model,
                                          const configmanager::OrgPreferences& preferences);
  support::error SetTunnelOpts(models::ZentrailYamlConfig& model, const configmanager::OrgPreferences& preferences);
  support::error handleDependentScenariosInTestDiscovery(models::ZentrailYamlConfig& model);
  void SetCodeDirectory(models::ZentrailYamlConfig& model);

  // ---- artefact folders and report entries (artefacts.cpp) ----

  void ValidateArtefactName(models::ZentrailYamlConfig& model);
  // E-mail lists, link validities and the rotation of each artefact's local
  // folder, then --force-clean-artifacts.
  support::error prepareArtefactFolders(models::ZentrailYamlConfig& model);
  support::error validatePartialReports(models::ZentrailYamlConfig& model);
  // Days a report link stays valid: 0 gives 2, above 60 gives 60 with a
  // warning, below 0 fails.
  support::Result<int64_t> getLinkValidity(int64_t days);
  // The e-mail list and the link validity of an artefact or a report.
  support::error checkEmail(models::EmailOpts& email);

  // ---- the validation rules (validate.cpp) ----

  support::error Validate(const support::Context& ctx, models::ZentrailYamlConfig& model,
                          const configmanager::OrgPreferences& preferences);
  // The platform entries, the global steps and the operating systems.
  support::error validatePlatformsAndSteps(const support::Context& ctx, models::ZentrailYamlConfig& model);
  // The global pre and post modes (switch_rules.cpp).
  support::error validateGlobalSteps(models::ZentrailYamlConfig& model);
  // The runtimes, the Appium switch and the tunnel switch (switch_rules.cpp).
  support::error validateSwitches(models::ZentrailYamlConfig& model);
  // The retry options' error patterns (performance_rules.cpp).
  support::error validateRetryOptions(models::ZentrailYamlConfig& model);
  // Auto-split, dynamic-allocation, hybrid and load-test rules (split_rules.cpp).
  support::error validateAutoSplit(models::ZentrailYamlConfig& model);

  config::Config cfg_;
  std::string targetDir_;
  support::Substitutions& fromOutside_;
  // Every value substituted in the texts of this load (the job file, its
  // base files, the settings), from whatever source, with the reference it
  // replaced there; filled during Load.
  support::Substitutions asWritten_;
  // Every line of the load, of the rules and of the checks it calls quotes
  // the job file as written.
  lumber::AsWrittenLogger logger_;
  const terminal::TerminalHelper& terminal_;
  CapabilitiesManager& platformCapabilitiesManager_;
  LoadTestPlanReader& planReader_;
  SecretsManagerI& secrets_;
  DiscoveryCommandBuilder& discoveryCommand_;
  requests::Requester& requester_;
  const httpclient::ClientFactory& clients_;
  const Clock& clock_;
  const platform::Environment& env_;
  std::string yamlFilePath_;
};

}  // namespace quorvex::yamlconfigmanager
