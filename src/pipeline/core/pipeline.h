// The pipeline of one run: it drives a job from the job file to its result
// through the manager interfaces of this package, which the run step builds
// and lends it. Start runs the whole road: preparation (environment, job
// file, data files, project, local set-up commands, discovery), job creation
// to dispatch (side tasks, tunnels, archive and uploads, secrets, dispatch)
// and tracking to the end (result rules, downloads, tear-down commands, the
// end of its own tasks).
//
// One Pipeline serves one run. It owns its own side tasks (counted in its own
// wait group) and joins their threads when it is destroyed; it borrows the
// run's context, cancel handle and wait group from the run step.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "jobfile/filevalidator/file_validator.h"
#include "jobfile/models/zentrail_yaml_config.h"
#include "jobfile/yamlconfigmanager/services.h"
#include "jobfile/yamlconfigmanager/zentrail_yaml_config_manager.h"
#include "pipeline/core/api_server.h"
#include "pipeline/core/archive_manager.h"
#include "pipeline/core/artifacts_manager.h"
#include "pipeline/core/data_json_manager.h"
#include "pipeline/core/discovery_queue.h"
#include "pipeline/core/dispatcher_manager.h"
#include "pipeline/core/error_queue.h"
#include "pipeline/core/event_manager.h"
#include "pipeline/core/fennick_manager.h"
#include "pipeline/core/framework.h"
#include "pipeline/core/git_info_manager.h"
#include "pipeline/core/job_aborter.h"
#include "pipeline/core/job_id.h"
#include "pipeline/core/network_scanner.h"
#include "pipeline/core/notifier.h"
#include "pipeline/core/output_watch.h"
#include "pipeline/core/project_manager.h"
#include "pipeline/core/reception_manager.h"
#include "pipeline/core/report_manager.h"
#include "pipeline/core/secrets_manager.h"
#include "pipeline/core/test_discover.h"
#include "pipeline/core/tunnel_manager.h"
#include "pipeline/jobmanager/job.h"
#include "pipeline/jobmanager/job_manager.h"
#include "pipeline/taskstagemanager/stage_manager.h"
#include "support/context.h"
#include "support/error.h"
#include "support/wait_group.h"
#include "foundation/config/fwd.h"
#include "foundation/configmanager/fwd.h"
#include "foundation/lumber/fwd.h"
#include "foundation/requests/fwd.h"
#include "foundation/terminal/fwd.h"

namespace quorvex::core {

// The job-file loader and the data-file check, as the pipeline holds them.
using ZentrailYamlConfigManager = yamlconfigmanager::ZentrailYamlConfigManager;
using FileValidator = filevalidator::FileValidator;
// The two queues Start hands over to the stage tracker (each made by the run
// step with room for one value).
using JobModelQueue = taskstagemanager::JobModelQueue;
using SummaryQueue = jobmanager::SummaryQueue;

class TunnelStartup;

// What Start returns when an interrupt came before a step of the road to
// the dispatch began: that step and the ones after it never ran.
extern const support::error ErrRunInterrupted;

// The waits of a run; the defaults are the product's.
struct PipelineWaits {
  // How long the end of a run waits for the pipeline's own tasks.
  std::chrono::milliseconds endWait{std::chrono::seconds(30)};
  // The pause before each artifact download's spinner.
  std::chrono::milliseconds downloadPause{10};
};

class Pipeline {
 public:
  // What the pipeline borrows; each must outlive it. Every manager is built
  // by the run step.
  struct Deps {
    support::Context ctx;  // the run's context
    // The run's context as an interrupt sees it: it ends with `ctx` and when
    // the user interrupts the run. Every step up to the dispatch runs under
    // it, so the request or program in flight is cancelled, not waited out,
    // and no step begins once it has ended. The job-creation request alone
    // runs under `ctx`: a job it may have made is one the run step can still
    // abort.
    support::Context interruptible;
    const support::CancelHandle& finish;  // cancels `ctx`; called once at the end of a run that got there
    const config::Config& cfg;
    lumber::Logger& logger;
    const terminal::TerminalHelper& th;
    support::WaitGroup& pwg;  // the run's wait group: Start marks it done once when it ends
    // The job ID once the job exists; read by the run step (abort on a
    // signal) and the run-time API server at any time.
    JobIDCell& job;
    // The organisation's preferences handed to the job-file loader.
    const configmanager::OrgPreferences& preferences;
    // For the job's Slack-channel call.
    requests::Requester& requester;
    // The job file's local commands and the discovery helper's version probe.
    execute::ProgramRunner& runner;

    ZentrailYamlConfigManager& zentrailYamlConfigManager;
    FileValidator& fileValidator;
    DataJSONManager& dataJSONManager;
    ProjectManager& projectManager;
    FennickManager& fennickManager;
    Framework& framework;
    TestDiscover& testDiscover;
    APIServer& apiServer;
    ReceptionManager& receptionManager;
    EventManager& eventManager;
    XkqManager& xkqManager;  // the job-created notification
    GitInfoManager& gitInfoManager;
    TunnelManager& tunnelManager;
    ArchiveManager& archiveManager;
    SecretsManager& secretsManager;
    DispatcherManager& dispatcherManager;
    jobmanager::JobManager& jobManager;  // the job tracker of the run's mode
    // The run's one abort of its job, which a failure of the tunnels or the
    // run-time API server asks for.
    JobAborter& aborter;
    // Asked just before the job is made: a run whose console can no longer
    // be written makes none.
    OutputWatch& outputs;
    ArtifactsManager& artifactsManager;
    ReportManager& reportManager;
    NetworkScanner& networkScanner;
    // Run by the run step, never called by Start; held so the record names
    // every component of the run.
    taskstagemanager::StageManager* stageManager = nullptr;
    PipelineWaits waits = {};
  };

  explicit Pipeline(Deps deps);
  // Gives the git information task up to the end wait, then ends it and the
  // drain of late reports, and joins every task of the pipeline.
  ~Pipeline();
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // Runs one job. Sends the processed job model on `jobModels` once, just
  // before tracking, and hands `summaries` to the job tracker. Returns nil
  // when the run reached its end and the job's result needs no error (or the
  // network scan passed); otherwise the failure or the job-result error. On
  // every way out it stops the tunnels, waits a while for its own tasks and
  // only then marks `pwg` done.
  support::error Start(const std::shared_ptr<JobModelQueue>& jobModels, const std::shared_ptr<SummaryQueue>& summaries);

  // The job model; null until the job file was loaded, final once the job
  // has been created.
  const models::ZentrailYamlConfig* ZentrailConfig() const { return model_.get(); }

  // Operations Start calls at fixed points.

  // Runs the job file's local commands one after the other through the
  // shell; a failing command never fails the run, an interrupted or
  // cancelled run stops.
  void runCommands(const std::vector<std::string>& commands);
  // REPO_NAME (the target directory's last element) and TRIGGER_BY
  // ("QV-CLI") when unset or empty.
  static void setEnv(const std::string& targetDirectory);
  // The archive of the project, falling back once from a differential to a
  // full payload when the difference is above the service's limit.
  // `jobFile` is the processed job file as rendered for the first archive.
  ArchiveResult createArchive(const std::string& prefix, const std::string& jobFile,
                              const models::ReceptionResponse& answer);

 private:
  // One step of the road to the dispatch.
  struct Step {
    std::string_view name;
    support::error (Pipeline::*run)();
  };
  // Runs `steps` in order until one fails. The one place where an interrupt
  // ends the road: a step that has not begun when it came never does.
  support::error runSteps(std::span<const Step> steps);

  // The three phases; each returns the run's result so far.
  support::error prepare();
  support::error createToDispatch();
  support::error trackToEnd(const std::shared_ptr<JobModelQueue>& jobModels,
                            const std::shared_ptr<SummaryQueue>& summaries);

  // The steps of preparation.
  support::error findTargetDirectory();
  support::error loadJobFile();
  support::error checkDataFiles();
  support::error checkProject();
  support::error runBeforeAllCommands();
  support::error prepareHelperCommand();
  support::error frameworkPhase();
  support::error discover();
  support::error checkNamedTunnels();
  // The steps from the job's creation to its dispatch.
  support::error createJob();
  support::error awaitTunnels();
  support::error sendProject();
  support::error sendMaskedCopy();
  support::error storeSecrets();
  support::error dispatch();

  // The parts of the framework step.
  void applyFrameworkDefaults();
  support::error discoverToscaTests();
  // Checks and sets up the framework's builder; returns the command that
  // discovers the tests locally (an empty line when none does).
  support::Result<execute::Command> setUpFramework(bool matrixMode, bool tosca,
                                                   const std::shared_ptr<DiscoveryQueue>& requests);
  support::Result<execute::Command> setUpLocalDiscovery(FrameworkBuilder& builder, bool matrixMode);
  support::error discoverThroughFramework(const execute::Command& command,
                                          const std::shared_ptr<DiscoveryQueue>& requests);
  // Checks that the run-time API server's port is free, then starts it.
  support::error startAPIServer(const std::shared_ptr<DiscoveryQueue>& requests);

  // The parts of tracking.
  support::error followJob(const std::shared_ptr<JobModelQueue>& jobModels,
                           const std::shared_ptr<SummaryQueue>& summaries);
  // Whether the job has failed and errored tasks, each listed in the log.
  struct UnsuccessfulTasks {
    bool failed = false;
    bool errored = false;
  };
  support::Result<UnsuccessfulTasks> listUnsuccessfulTasks();
  void runAfterAllCommands();

  // The parts of the job's creation.
  support::error requestJob();
  // Takes the created job's ID into the model and the job cell; returns it.
  std::string adoptJob();
  // A version "0.3" job's run-time API server, whose runners post to no
  // discovery runner.
  support::error startEngineAPIServer();
  void logJobCreated(const std::string& jobID);
  support::error startGitInfoTask(const std::string& jobID);

  void applyConcurrencyRule();
  // The project's archive: made (unless the user gave one), checked, sent,
  // then deleted unless kept.
  support::error uploadPayload(const models::ReceptionResponse& answer);
  // Renders the job file and archives the project into `archivePath`.
  support::error makeArchive(const models::ReceptionResponse& answer, platform::StagedFile& made);
  support::error checkArchiveSize(const std::string& archivePath, const std::shared_ptr<terminal::Spinner>& spinner);
  support::error sendArchive(const models::ReceptionResponse& answer, const std::string& archivePath);
  support::error uploadConfigOnly(const models::ReceptionResponse& answer);
  // A task that cannot start is the error of the step that needed it.
  support::error startSideTasks(const models::ReceptionResponse& answer, const std::string& jobID);
  support::error startAPIServerTask(std::shared_ptr<DiscoveryQueue> requests);
  // A local step that failed once the job exists (a write the system
  // refused, a thread that could not start): the job is aborted through
  // the run's one abort, as the failing tunnel and API-server tasks abort
  // it. Returns `err`.
  support::error abortAfterLocalFailure(support::error err);
  void downloads();
  support::error endWait(support::error result);

  // The ending step of every return of Start.
  void ending(bool failed);
  void stopTunnels();
  void printJobLink();
  // Runs `task` on a thread the pipeline joins when it goes; the error when
  // no thread could start (the task then never runs).
  support::error spawn(std::function<void()> task);
  bool featureOn(std::string_view name) const;

  Deps deps_;
  support::WaitGroup wg_;        // the pipeline's own tasks and the tunnel stop tasks
  support::WaitGroup gitTasks_;  // the git information task, outside wg_
  // Ends the side tasks of a failed run, which would otherwise last until the
  // run step cancels the run.
  support::Context sideCtx_;
  support::CancelHandle endSideTasks_;
  // Lives as long as the pipeline: the drain of late reports, the
  // notification and the git information end with it.
  support::Context lifetime_;
  support::CancelHandle endLifetime_;
  std::shared_ptr<ErrorQueue> errors_;
  std::string targetDir_;
  std::unique_ptr<models::ZentrailYamlConfig> model_;
  models::YamlPreProcessPayload prePass_;
  models::ReceptionResponse answer_;  // the job-creation answer, once the job exists
  jobmanager::Job updatedJob_;
  bool jobLinkOnReturn_ = false;
  std::unique_ptr<TunnelStartup> tunnels_;
  mutable std::mutex mu_;
  std::vector<std::thread> threads_;
};

}  // namespace quorvex::core
