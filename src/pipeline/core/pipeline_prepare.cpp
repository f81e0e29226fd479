// The first phase of a run: from the job file to the final job model, with
// the project check, the local set-up commands and test discovery.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "foundation/config/config.h"
#include "foundation/configmanager/org_preferences.h"
#include "foundation/errs/errs.h"
#include "foundation/featureflags/featureflags.h"
#include "foundation/global/global.h"
#include "foundation/lumber/logger.h"
#include "foundation/downloads/dependency_path.h"
#include "pipeline/core/pipeline.h"
#include "pipeline/core/pipeline_tunnel_startup.h"
#include "platform/process.h"
#include "platform/system.h"
#include "support/defer.h"
#include "support/strings.h"

namespace quorvex::core {
namespace {

using support::EqualFold;

// The blank-separated fields of a command line.
std::vector<std::string> Fields(const std::string& text) {
  // Splits only on space, tab, newline and carriage return, and honours no quoting. Runs of blanks
  // give no empty fields, so "  a\tb  " yields {"a", "b"}.
  std::vector<std::string> out;
  std::string field;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (!field.empty()) out.push_back(std::move(field));
      field.clear();
    } else {
      field += c;
    }
  }
  if (!field.empty()) out.push_back(std::move(field));
  return out;
}

// A missing key and a non-string value both give the empty string, so the callers' checks against
// "static" treat either one as not static.
std::string TextOf(const models::AnyMap& map, const std::string& key) {
  auto it = map.find(key);
  return it != map.end() && it->second.IsString() ? it->second.AsString() : std::string();
}

// The discovery helper's command with its first word that names the helper
// replaced by the helper's path, quoted for the shell that runs the command
// (a project folder may hold blanks or shell characters).
std::string WithHelperPath(const std::string& command, const std::string& path) {
  // The whole field that contains "fennick" is replaced by the quoted path, e.g. "./fennick" in
  // "./fennick discover". A command with no such field comes back unchanged.
  for (const auto& field : Fields(command)) {
    if (field.find("fennick") == std::string::npos) continue;
    std::string out = command;
    out.replace(out.find(field), field.size(), platform::ShellQuoteProgram(path));
    return out;
  }
  return command;
}

// The Tosca family's builder discovers the tests itself, before the job
// file's framework set-up.
bool IsToscaFamily(const std::string& framework) {
  // The comparison ignores case, so "Tosca" and "TTAForSAP" match as well.
  return EqualFold(framework, "tosca") || EqualFold(framework, "ttaforsap");
}

// A job whose pre-step runs remotely, or is itself the discovery, leaves
// discovering the tests to the service.
bool ServiceDiscovers(const models::ZentrailYamlConfig& job) {
  // Both comparisons are exact and case-sensitive.
  return job.GlobalPre.Location == "remote" || job.GlobalPre.Type == "discovery";
}

// Looks the framework name up exactly as written, with case significant.
bool FrameworkSkipsDiscovery(const std::string& framework) {
  const auto& skip = global::SkipDiscoveryFrameworks();
  return std::find(skip.begin(), skip.end(), framework) != skip.end();
}

}  // namespace

// The steps run in this order through runSteps. Every step after loadJobFile reads the model it
// sets, the framework phase can start the API server before its discovery command runs, and the
// named tunnels are checked only once discovery is done.
support::error Pipeline::prepare() {
  static constexpr Step kSteps[] = {
      {"the target directory", &Pipeline::findTargetDirectory},
      {"the job file", &Pipeline::loadJobFile},
      {"the data files", &Pipeline::checkDataFiles},
      {"the project", &Pipeline::checkProject},
      {"the beforeAll commands", &Pipeline::runBeforeAllCommands},
      {"the discovery helper", &Pipeline::prepareHelperCommand},
      {"the framework", &Pipeline::frameworkPhase},
      {"the static discovery", &Pipeline::discover},
      {"the named tunnels", &Pipeline::checkNamedTunnels},
  };
  return runSteps(kSteps);
}

support::error Pipeline::findTargetDirectory() {
  auto targetDir = deps_.cfg.GetTargetDirectory();
  // The log shows a wrapped ERR::OS::GET_DIR error, but the caller receives the original error.
  if (!targetDir.ok()) {
    deps_.logger.Errorf(
        "%v", support::error(errs::New("ERR::OS::GET_DIR",
                                       "Error while getting working directory. " + targetDir.err().Error(), {},
                                       targetDir.err())));
    return targetDir.err();
  }
  targetDir_ = *targetDir;
  deps_.logger.Debugf("Setting environment");
  // setEnv derives REPO_NAME from this directory, so it must run after targetDir_ is set.
  setEnv(targetDir_);
  return nullptr;
}

support::error Pipeline::loadJobFile() {
  lumber::Logger& log = deps_.logger;
  log.Debugf("Parsing config");
  auto loaded = deps_.zentrailYamlConfigManager.Load(deps_.interruptible, deps_.preferences);
  // A load that reports no error but still yields no model counts as a failure and gets its own
  // error text.
  if (loaded.Err || !loaded.Model) {
    support::error err = loaded.Err ? loaded.Err : support::New("the job file gave no model");
    // The command shows the error as it ends; the log file keeps it here.
    lumber::RecordsOnly records(log);
    if (deps_.cfg.Verbose) {
      records.Errorf("%s    Error while loading quorvex configuration file", err.Error());
    } else {
      records.Errorf("%v", err);
    }
    return err;
  }
  // No other task reads the model before the run-time API server starts,
  // which the framework step does.
  model_ = std::move(loaded.Model);
  prePass_ = std::move(loaded.PrePass);
  model_->WarnUnsupportedCapability(log, deps_.th);
  // The plan shows the values the run will use on the console; the log's
  // copy of it, like every other line, shows a substituted value as the
  // reference it replaced.
  lumber::ShowingValues plan(log);
  model_->PrettyPrint(plan, deps_.th);
  return nullptr;
}

support::error Pipeline::checkDataFiles() {
  models::ZentrailYamlConfig& job = *model_;
  // ValidateAndFix may change the job using the pre-pass data, and this must happen before
  // BuildDataJSON reads the job.
  if (auto fixed = deps_.fileValidator.ValidateAndFix(deps_.interruptible, job, prePass_); !fixed.ok()) {
    deps_.logger.ErrorPrettyf(fixed.err(), "Error while loading data.json");
    return fixed.err();
  }
  if (auto err = deps_.dataJSONManager.BuildDataJSON(job)) {
    deps_.logger.ErrorPrettyf(err, "Error while building data json");
    return err;
  }
  return nullptr;
}

support::error Pipeline::checkProject() {
  models::ZentrailYamlConfig& job = *model_;
  // With the matrix feature on, a job that names neither an ID nor a name fails here. A named
  // project with no type is given "custom" before ValidateAndCreateProject can give it "default".
  const bool matrixFeature = featureOn(featureflags::kMatrixFeature);
  if (matrixFeature) {
    if (job.Project.ID.empty() && job.Project.Name.empty()) {
      support::error err = support::New("either provide project ID or project name and type in the yaml");
      deps_.logger.ErrorPrettyf(err, "Error while validating project");
      return err;
    }
    if (!job.Project.Name.empty() && job.Project.Type.empty()) job.Project.Type = "custom";
  }
  // An enabled differential upload lets ValidateAndCreateProject fall back to the "Default
  // Project" name when the job names no project.
  const bool differential = job.DifferentialUpload && job.DifferentialUpload->Enabled;
  if (auto err = ValidateAndCreateProject(deps_.interruptible, deps_.projectManager, job.Project, differential,
                                          matrixFeature)) {
    deps_.logger.ErrorPrettyf(err, "Error while validating project");
    return err;
  }
  return nullptr;
}

support::error Pipeline::runBeforeAllCommands() {
  const models::ZentrailYamlConfig& job = *model_;
  // The mode is compared without regard to case. runCommands reports no errors, so this step
  // returns no error even when a command fails.
  if (EqualFold(job.GlobalPre.Mode, "local") && !job.GlobalPre.Commands.empty()) {
    deps_.logger.Infof("Running beforeAll Commands");
    runCommands(job.GlobalPre.Commands);
  }
  return nullptr;
}

support::error Pipeline::prepareHelperCommand() {
  models::ZentrailYamlConfig& job = *model_;
  // Applies only to point-one or point-two jobs that use auto split and static discovery, and
  // whose discovery command mentions fennick.
  if (!(job.IsPointOne() || job.IsPointTwo()) || !job.AutoSplit || TextOf(job.TestDiscovery, "mode") != "static") {
    return nullptr;
  }
  const std::string command = TextOf(job.TestDiscovery, "command");
  if (command.find("fennick") == std::string::npos) return nullptr;
  const support::Context& ctx = deps_.interruptible;
  // In docker mode the helper is not updated here, but its path is still looked up and written
  // into the command.
  const bool dockerMode = platform::GetEnv("CLI_DOCKER_MODE").value_or("") == "true";
  if (!dockerMode) {
    if (auto err = deps_.fennickManager.UpdateFennick(ctx)) {
      deps_.logger.Errorf("%v - Unable to download dependency binary.", err);
      return err;
    }
  }
  // The rewritten command is stored back into TestDiscovery, where the later discovery step reads
  // it.
  job.TestDiscovery["command"] = support::Value(
      WithHelperPath(command, downloads::GetDependencyBinaryPath(ctx, deps_.runner, deps_.cfg, "fennick")));
  return nullptr;
}

support::error Pipeline::discover() {
  models::ZentrailYamlConfig& job = *model_;
  // Only point-one jobs discover here; point-two jobs discover in frameworkPhase.
  if (!job.IsPointOne() || !job.AutoSplit || TextOf(job.TestDiscovery, "mode") != "static") return nullptr;
  auto tests = deps_.testDiscover.Discover(deps_.interruptible, job);
  if (!tests.ok()) {
    // The command shows the error, with the command's last lines, as it ends.
    lumber::RecordsOnly(deps_.logger).Errorf("%s - Error doing test discovery.", tests.err());
    return tests.err();
  }
  // ConvertToTestDiscoveryV2 runs before applyConcurrencyRule, which counts the rows of
  // TestDiscoveryResult2D.
  job.TestDiscoveryResult = *tests;
  job.ConvertToTestDiscoveryV2();
  applyConcurrencyRule();
  return nullptr;
}

support::error Pipeline::checkNamedTunnels() {
  return tunnels_->ValidateNamedTunnels(*model_);
}

support::error Pipeline::frameworkPhase() {
  models::ZentrailYamlConfig& job = *model_;
  // Only point-two jobs go through the framework phase.
  if (!job.IsPointTwo()) return nullptr;
  applyFrameworkDefaults();
  // Computed after applyFrameworkDefaults, so a provar job, whose AutoSplit the defaults set, is
  // never in matrix mode even when it has a matrix.
  const bool matrixMode = !job.Matrix.empty() && !job.AutoSplit;
  const bool tosca = IsToscaFamily(job.Framework.Name);
  if (tosca) QVX_TRY(discoverToscaTests());
  auto requests = support::MakeChannel<models::DiscoveryRequest>();
  // Once discovery has ended nobody reads the queue: a runner that posts
  // late is answered at once instead of waiting for a reader.
  support::Defer closeLater([requests] { requests->Close(); });
  QVX_TRY_ASSIGN(const execute::Command command, setUpFramework(matrixMode, tosca, requests));
  // In these cases the command that setUpFramework returned goes unused and no discovery runs
  // here.
  if (ServiceDiscovers(job) || FrameworkSkipsDiscovery(job.Framework.Name) || matrixMode) return nullptr;
  return discoverThroughFramework(command, requests);
}

void Pipeline::applyFrameworkDefaults() {
  models::ZentrailYamlConfig& job = *model_;
  // The name must be exactly "provar" in lower case; a framework that defaults to reports switches
  // Report on.
  if (job.Framework.Name == "provar") job.AutoSplit = true;
  if (job.Framework.DefaultReports && !job.Report) job.Report = true;
}

support::error Pipeline::discoverToscaTests() {
  lumber::Logger& log = deps_.logger;
  models::ZentrailYamlConfig& job = *model_;
  models::Framework& fw = job.Framework;
  // Lowercased in place, so later exact comparisons of the name see "tosca" even when the job
  // wrote "Tosca".
  fw.Name = support::ToLower(fw.Name);
  if (!fw.ToscaArgs) {
    support::error err = support::New("Framework.ToscaArgs is null");
    log.ErrorPrettyf(err, "could not find tosca arguments in yaml.");
    return err;
  }
  // The factory's builder for the Tosca family prepares the discovery
  // results itself.
  auto builder = deps_.framework.GetFrameworkBuilder(job, deps_.th, targetDir_);
  // Both a failed builder lookup and a failed Setup end up in err.
  support::error err = builder.ok() ? (*builder)->Setup(deps_.interruptible, targetDir_) : builder.err();
  if (err) {
    log.Errorf("error while setting up discovery commands for tosca: %v", err);
    return err;
  }
  // Setup must leave at least one discovered test, or the run stops with ErrNoTestsDiscovered.
  if (job.TestDiscoveryResult.empty()) {
    log.Errorf("no tests found in test discovery result array");
    return errs::ErrNoTestsDiscovered;
  }
  job.ConvertToTestDiscoveryV2();
  applyConcurrencyRule();
  fw.WorkingDirectory.clear();
  return nullptr;
}

support::Result<execute::Command> Pipeline::setUpFramework(bool matrixMode, bool tosca,
                                                           const std::shared_ptr<DiscoveryQueue>& requests) {
  lumber::Logger& log = deps_.logger;
  models::ZentrailYamlConfig& job = *model_;
  // The cits framework needs no builder, validation or API server. Its command line is the working
  // directory, or empty in matrix mode.
  if (EqualFold(job.Framework.Name, "cits")) {
    if (matrixMode) return execute::Command(execute::CommandLine{});
    return execute::Command(execute::CommandLine{.line = job.Framework.WorkingDirectory});
  }
  auto made = deps_.framework.GetFrameworkBuilder(job, deps_.th, targetDir_);
  if (!made.ok()) {
    log.ErrorPrettyf(made.err(), "Error while detecting framework:");
    return made.err();
  }
  FrameworkBuilder& builder = **made;
  if (auto err = builder.Validate(deps_.interruptible)) {
    log.Errorf("%v - Error in validating framework.", err);
    return err;
  }
  // Started before local discovery is set up, so the runners that the discovery command starts
  // find the server listening. It is never started in matrix mode.
  if (builder.RequiresAPIServer() && !matrixMode) QVX_TRY(startAPIServer(requests));
  // In these cases the command is empty and nothing is set up for local discovery.
  if (ServiceDiscovers(job) || tosca) return execute::Command(execute::CommandLine{});
  return setUpLocalDiscovery(builder, matrixMode);
}

support::error Pipeline::startAPIServer(const std::shared_ptr<DiscoveryQueue>& requests) {
  if (auto err = deps_.apiServer.CheckFreeAPIPort()) {
    deps_.logger.ErrorPrettyf(err, "Error while starting api server");
    return err;
  }
  return startAPIServerTask(requests);
}

// Setup still runs in matrix mode; only asking the builder for the discovery command is skipped
// then.
support::Result<execute::Command> Pipeline::setUpLocalDiscovery(FrameworkBuilder& builder, bool matrixMode) {
  if (auto err = builder.Setup(deps_.interruptible, targetDir_)) {
    deps_.logger.Errorf("%s - Error setting up framework.", err);
    return err;
  }
  if (matrixMode) return execute::Command(execute::CommandLine{});
  auto discovery = builder.GetDiscoveryCommandAndArgs(deps_.interruptible);
  // On failure the error is recorded only to the log file, and the failed result is still returned
  // to the caller.
  if (!discovery.ok()) lumber::RecordsOnly(deps_.logger).Errorf("%s - Error doing test discovery.", discovery.err());
  return discovery;
}

support::error Pipeline::discoverThroughFramework(const execute::Command& command,
                                                  const std::shared_ptr<DiscoveryQueue>& requests) {
  lumber::Logger& log = deps_.logger;
  models::ZentrailYamlConfig& job = *model_;
  FrameworkDiscovery found = deps_.testDiscover.DiscoverWithFramework(deps_.interruptible, job, command, requests);
  // When discovery reports an error, the tests it did find are still used if there are any or if
  // dependent scenarios are enabled. Without an error, an empty list fails only when dependent
  // scenarios are off.
  if (found.err) {
    log.Debugf("%v - Error doing test discovery.", found.err);
    if (found.tests.empty() && !job.IsDependentScenariosEnabled()) return found.err;
  } else if (found.tests.empty() && !job.IsDependentScenariosEnabled()) {
    log.Warnf("No tests discovered, Quitting!!");
    return errs::ErrNoTestsDiscovered;
  }
  job.TestDiscoveryResult = found.tests;
  // The result map is replaced only when it is present and not empty; otherwise the job keeps its
  // earlier map.
  if (found.resultMap && !found.resultMap->empty()) job.TestDiscoveryResultMap = *found.resultMap;
  job.ConvertToTestDiscoveryV2();
  log.Infof("Total tests discovered: %d", job.TotalDiscoveredTests());
  applyConcurrencyRule();
  return nullptr;
}

void Pipeline::applyConcurrencyRule() {
  models::ZentrailYamlConfig& job = *model_;
  const auto rows = static_cast<int64_t>(job.TestDiscoveryResult2D.size());
  // When the override check agrees, the row count replaces the concurrency; e.g. 4 rows with
  // Concurrency 10 leaves Concurrency at 4.
  if (deps_.fileValidator.CheckConcurrencyOverride(deps_.interruptible, job, rows)) {
    deps_.logger.Infof("Concurrency %d is getting overwritten by %d", job.Concurrency, rows);
    job.Concurrency = rows;
  }
}

// Runs the server on its own thread, counted in wg_, and blocks until the listening channel closes
// or sideCtx_ ends.
support::error Pipeline::startAPIServerTask(std::shared_ptr<DiscoveryQueue> requests) {
  // Closed once the server listens, or once it has given up: the runners
  // that the discovery command starts next find ENDPOINT_POST_TEST_LIST set
  // and their connections taken, and nobody writes the environment while a
  // program is being started.
  auto listening = support::MakeChannel<bool>();
  // Counted before spawning, and undone by hand when spawning fails, because the thread's own
  // Defer never runs in that case.
  wg_.Add(1);
  auto notStarted = spawn([this, requests = std::move(requests), listening] {
    support::Defer done([this] { wg_.Done(); });
    support::error err =
        deps_.apiServer.StartAPIServer(sideCtx_, requests, *model_, [listening] { listening->Close(); });
    // Also closed here, so a server that fails before it ever listens still releases the wait
    // below.
    listening->Close();
    if (!err) return;
    deps_.logger.ErrorPrettyf(err, "Error while starting api server");
    deps_.logger.Debugf("Aborting job!");
    // On a server failure the job is aborted and the tunnels stopped, and the error goes to
    // errors_, which endWait receives. The send is bounded by lifetime_.
    deps_.aborter.AbortJob();
    stopTunnels();
    errors_->Send(std::move(err), lifetime_);
  });
  if (notStarted) {
    wg_.Done();
    return abortAfterLocalFailure(support::Errorf("the run-time API server cannot start: %w", notStarted));
  }
  listening->Receive(sideCtx_);
  return nullptr;
}

}  // namespace quorvex::core
