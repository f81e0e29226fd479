// The run step: one run of the project's tests. It settles the settings,
// builds the logger, checks the credentials, logs in, builds every manager
// of the run once and lends them to the pipeline, runs the pipeline and the
// stage tracker as tasks and waits for the first of an error, the end of
// every task, or a signal. The `.env` file was loaded before any step.
#include "cmd/run.h"

#include <thread>
#include <tuple>

#include "cmd/job_file_loader.h"
#include "cmd/quick_to_stop.h"
#include "discovery/frameworks/frameworks.h"
#include "discovery/testdiscoverer/testdiscoverer.h"
#include "foundation/config/config.h"
#include "foundation/configmanager/configmanager.h"
#include "foundation/downloads/downloader.h"
#include "foundation/lumber/as_written_logger.h"
#include "foundation/lumber/logger.h"
#include "foundation/requests/requests.h"
#include "foundation/terminal/terminal_helper.h"
#include "jobfile/filevalidator/file_validator_manager.h"
#include "jobfile/yamlconfigmanager/yaml_config_manager.h"
#include "packaging/archivemanager/archivemanager.h"
#include "packaging/artifactsmanager/artifactsmanager.h"
#include "packaging/assetmanager/assetmanager.h"
#include "packaging/datajsonmanager/datajsonmanager.h"
#include "packaging/gitclient/gitinfomanager.h"
#include "packaging/projectmanager/projectmanager.h"
#include "packaging/reportmanager/reportmanager.h"
#include "packaging/storage/storage.h"
#include "packaging/storage/upload_tool.h"
#include "packaging/xkqmanager/xkqmanager.h"
#include "platform/system.h"
#include "pipeline/core/stage_counter.h"
#include "pipeline/dispatchermanager/dispatcher_manager.h"
#include "pipeline/events/event_manager.h"
#include "pipeline/jobmanager/factory.h"
#include "pipeline/jobmanager/job_summary_manager.h"
#include "pipeline/receptionmanager/reception_manager.h"
#include "pipeline/taskstagemanager/factory.h"
#include "foundation/errs/errs.h"
#include "support/format.h"
#include "support/select.h"
#include "support/start_thread.h"
#include "tunnel/apiserver/apiserver.h"
#include "tunnel/fennickmanager/fennickmanager.h"
#include "tunnel/networkscanner/networkscanner.h"
#include "tunnel/tunnelmanager/tunnelmanager.h"

namespace quorvex::cmd {

namespace {

// The job's secrets as the pipeline stores them: the manager reads the
// account and the environment from the run's settings.
class JobSecrets final : public core::SecretsManager {
 public:
  explicit JobSecrets(secretsmanager::SecretsManager& secrets) : secrets_(secrets) {}
  support::error SetSecretsFromFile(const support::Context& ctx, const std::string& jobID,
                                    const std::string& secretsFile, const std::string&, const std::string&,
                                    const std::string&, const std::string& orgID) override {
    return secrets_.SetSecretsFromFile(ctx, jobID, secretsFile, orgID);
  }

 private:
  secretsmanager::SecretsManager& secrets_;
};

// The stage tracker's count of finished stages as the run-time API server
// reads it.
class StageCount final : public core::StageCounter {
 public:
  explicit StageCount(const taskstagemanager::StageManager& stages) : stages_(stages) {}
  int CompletedStageCount() const override { return stages_.CompletedStageCount(); }

 private:
  const taskstagemanager::StageManager& stages_;
};

// The clients of the abort request on the signal path: one attempt each, so
// that an interrupted run never waits on a service that keeps failing.
class OneAttemptClients final : public httpclient::ClientFactory {
 public:
  explicit OneAttemptClients(const httpclient::ClientFactory& clients) : clients_(clients) {}
  httpclient::Client OneRetryClient(std::chrono::milliseconds timeout) const override {
    return Once(clients_.OneRetryClient(timeout));
  }
  httpclient::Client RetriableClient(std::chrono::milliseconds timeout) const override {
    return Once(clients_.RetriableClient(timeout));
  }

 private:
  static httpclient::Client Once(httpclient::Client client) {
    client.retryMax = 0;
    // An answer that came is the answer, whatever its status: a refusal is
    // said as the service's, never as a host that could not be reached.
    client.checkRetry = [policy = std::move(client.checkRetry)](
                            const support::Context& ctx, const httpclient::Response* resp, const support::error& err) {
      if (resp != nullptr && !err && !ctx.Done()) return httpclient::RetryVerdict{false, nullptr};
      httpclient::RetryVerdict verdict = policy(ctx, resp, err);
      verdict.retry = false;
      return verdict;
    };
    return client;
  }
  const httpclient::ClientFactory& clients_;
};

// The run's one abort (see AbortGate), which the pipeline's failure paths,
// the signal path and a second interrupt share: one attempt of at most the
// abort's limit, through a job manager of its own. The gate's own time ends
// the wait; the request's time-out comes a moment later and only backs it
// up: two clocks of the same length would race, and the request's, ending
// first, would name an abort the service never answered as a failure to
// reach it.
struct RunAbort {
  static constexpr std::chrono::milliseconds kRequestAfterLimit{std::chrono::seconds(1)};

  RunAbort(const config::Config& cfg, lumber::Logger& logger, const terminal::TerminalHelper& th,
           const httpclient::ClientFactory& clients, const core::JobIDCell& jobID,
           const jobmanager::JobManager& tracker, std::chrono::milliseconds limit)
      : onceClients(clients),
        requester({.clients = onceClients, .timeout = limit + kRequestAfterLimit}),
        jobs(jobmanager::GetJobManager({.cfg = cfg, .logger = logger, .th = th, .requester = requester})),
        gate({.jobID = jobID, .tracker = tracker, .aborter = *jobs, .logger = logger, .abortLimit = limit}) {}

  OneAttemptClients onceClients;
  requests::HTTPRequester requester;
  std::unique_ptr<jobmanager::JobManager> jobs;
  AbortGate gate;
};

// The console as the pipeline asks about it before the job is made: the
// process's interrupt policy takes a closed output found then at once.
class RunOutputs final : public core::OutputWatch {
 public:
  explicit RunOutputs(Interrupts& interrupts) : interrupts_(interrupts) {}
  bool Writable() override { return interrupts_.OutputsOpen(); }

 private:
  Interrupts& interrupts_;
};

std::chrono::milliseconds Pace(int64_t millis, std::chrono::milliseconds builtIn) {
  return millis > 0 ? std::chrono::milliseconds(millis) : builtIn;
}

// The transport probe's waits: the choice's and the WebSocket handshake's.
tunnelprobe::Params ProbeParams(const config::Config& cfg) {
  tunnelprobe::Params params;
  params.Choice = Pace(cfg.TunnelProbeWait, params.Choice);
  params.WSHandshake = params.Choice;
  return params;
}

// The long-lived managers of one run, built once, in the order in which the
// run wires them; each borrows the settings, the logger and the ones before
// it.
struct Managers {
  Managers(const config::Config& cfg, lumber::Logger& logger, support::Substitutions& fromOutside,
           const httpclient::ClientFactory& clients, execute::ProgramRunner& runner, requests::Requester& requester,
           const support::Context& interruptible, const support::Context& tunnelCtx, const support::Context& interrupt,
           const core::JobIDCell& jobID)
      : th(&logger),
        jobFile({.cfg = cfg,
                 .logger = logger,
                 .fromOutside = fromOutside,
                 .terminal = th,
                 .clients = clients,
                 .requester = requester,
                 .runner = runner,
                 .ctx = interruptible}),
        secrets(jobFile.secrets),
        dispatcher({.cfg = cfg, .logger = logger, .clients = clients}),
        archive({.cfg = cfg, .logger = logger, .clients = clients}),
        uploadTool({.cfg = cfg, .logger = logger, .th = th, .clients = clients, .runner = runner}),
        storage(
            {.cfg = cfg, .logger = logger, .th = th, .clients = clients, .uploadTool = uploadTool, .runner = runner}),
        reception({.cfg = cfg, .logger = logger, .clients = clients, .storage = storage}),
        tunnels(tunnelmanager::NewTunnelManager(
            tunnelCtx, {.cfg = cfg, .logger = logger, .requester = requester, .clients = clients, .runner = runner})),
        jobs(jobmanager::GetJobManager({.cfg = cfg,
                                        .logger = logger,
                                        .th = th,
                                        .requester = requester,
                                        .pollInterval = Pace(cfg.JobPollInterval, std::chrono::seconds(5))})),
        summary({.logger = logger, .th = th, .cfg = cfg}),
        stages(taskstagemanager::GetStageManager({.cfg = cfg,
                                                  .logger = logger,
                                                  .th = th,
                                                  .jm = *jobs,
                                                  .jsm = summary,
                                                  .requester = requester,
                                                  .clients = clients,
                                                  .passPause = Pace(cfg.StagePollInterval, std::chrono::seconds(1)),
                                                  .interrupt = interrupt})),
        stageCount(*stages),
        apiServer({.cfg = cfg, .logger = logger, .jobID = jobID, .stages = stageCount}),
        fennick({.cfg = cfg, .logger = logger, .th = th, .clients = clients, .runner = runner}),
        fileValidator({.cfg = cfg, .logger = logger, .fennick = fennick, .runner = runner}),
        artifacts({.cfg = cfg, .logger = logger, .th = th, .clients = clients, .runner = runner}),
        discoverer(testdiscoverer::NewTestDiscoverer({.cfg = cfg, .logger = logger, .th = th, .runner = runner})),
        reports({.cfg = cfg, .logger = logger, .clients = clients}),
        assets({.cfg = cfg, .logger = logger, .clients = clients}),
        downloader({.clients = clients, .env = cfg.Env}),
        framework({.cfg = cfg,
                   .logger = logger,
                   .assetManager = assets,
                   .clients = clients,
                   .runner = runner,
                   .downloader = downloader}),
        gitInfo({.cfg = cfg,
                 .logger = logger,
                 .clients = clients,
                 .storage = storage,
                 .env = platform::ProcessEnvironment(),
                 .runner = runner}),
        projects({.cfg = cfg, .logger = logger, .requester = requester}),
        events({.cfg = cfg, .logger = logger, .requester = requester, .clients = clients}),
        notification({.cfg = cfg, .logger = logger, .clients = clients}),
        dataJSON({.cfg = cfg, .logger = logger, .targetDir = cfg.GetTargetDirectory().value_or(std::string())}) {}

  terminal::TerminalHelper th;
  // The capabilities manager, the secrets manager and the job-file loader
  // that calls them.
  JobFileLoader jobFile;
  JobSecrets secrets;
  dispatchermanager::DispatcherManager dispatcher;
  archivemanager::ArchiveManager archive;
  storage::ManagedUploadTool uploadTool;
  storage::StorageClients storage;
  receptionmanager::ReceptionManager reception;
  std::unique_ptr<tunnelmanager::TunnelManager> tunnels;
  std::unique_ptr<jobmanager::JobManager> jobs;
  jobmanager::JobSummaryManager summary;
  std::unique_ptr<taskstagemanager::StageManager> stages;
  StageCount stageCount;
  apiserver::apiServer apiServer;
  fennickmanager::FennickManager fennick;
  filevalidator::FileValidatorManager fileValidator;
  artifactsmanager::ArtifactsManager artifacts;
  std::unique_ptr<core::TestDiscover> discoverer;
  reportmanager::ReportManager reports;
  assetmanager::assetManager assets;
  downloads::VerifiedDownloader downloader;
  frameworks::framework framework;
  gitclient::gitInfoManager gitInfo;
  projectmanager::projectManager projects;
  // Built after the others: its construction can fail (see Build).
  std::unique_ptr<networkscanner::networkScanner> scanner;
  events::eventmanager events;
  xkqmanager::XkqManager notification;
  // Puts the user's data file back when the run's managers go away, after
  // the pipeline has finished with it.
  datajsonmanager::dataJSONManager dataJSON;
};

// Everything one run owns. It lives on the heap so that a run whose tasks
// outlast the grace period can leave it to them until the process ends.
struct RunState {
  explicit RunState(const support::Context& interrupt) {
    auto [run, cancel] = support::WithCancel(support::Context::Background());
    runCtx = std::move(run);
    cancelRun = std::move(cancel);
    std::tie(interruptible, endInterruptible) = support::WithCancel(runCtx);
    onInterrupt = interrupt.OnDone([this] { endInterruptible(); });
    auto [tunnels, cancelT] = support::WithCancel(support::Context::Background());
    tunnelCtx = std::move(tunnels);
    cancelTunnels = std::move(cancelT);
  }
  ~RunState() {
    // The pipeline goes first: it joins its own tasks, which use the
    // managers and the abort.
    pipeline.reset();
    abort.reset();
    managers.reset();
  }

  support::Context runCtx;
  support::CancelHandle cancelRun;
  // The run's context as an interrupt sees it (see core::Pipeline::Deps):
  // the login, the preferences, the catalogue, the vault listing and every
  // step of the pipeline up to the dispatch but the job's creation run under
  // it, so that an interrupt cancels the one in flight.
  support::Context interruptible;
  support::CancelHandle endInterruptible;
  support::CancelRegistration onInterrupt;
  // The tunnel manager's own context: its instances live until the step
  // returns.
  support::Context tunnelCtx;
  support::CancelHandle cancelTunnels;
  support::WaitGroup wg;  // the pipeline task and the stage-tracker task
  core::JobIDCell jobID;
  config::Config cfg;
  // Values the job file took from the environment or --vars, each with the
  // reference it replaced. Such a value may be a secret: every line of the
  // run and the error it ends with show the reference instead.
  support::Substitutions fromOutside;
  // The logger the settings describe, and the one the run writes through,
  // which writes those values back as their references.
  std::unique_ptr<lumber::Logger> settingsLogger;
  std::unique_ptr<lumber::Logger> logger;
  std::unique_ptr<requests::HTTPRequester> requester;
  std::unique_ptr<configmanager::ConfigManager> configManager;
  std::unique_ptr<Managers> managers;
  std::unique_ptr<RunAbort> abort;
  std::unique_ptr<RunOutputs> outputs;
  std::unique_ptr<core::Pipeline> pipeline;
  std::vector<std::thread> threads;
};

// Preparation: settings, logger, checks, login. Settings that the pre-run
// step settled are taken as they are; without them the run reads and checks
// its own. A failure is returned as it is.
support::error Prepare(RunState& run, cli::Command& cmd, const httpclient::ClientFactory& clients,
                       const config::Config* settled) {
  if (settled) {
    run.cfg = *settled;
  } else {
    QVX_TRY_ASSIGN(run.cfg, LoadLoggingStepConfig(cmd));
  }
  config::Config& cfg = run.cfg;
  QVX_TRY_ASSIGN(run.settingsLogger, NewStepLogger(cfg, true));
  run.logger = std::make_unique<lumber::AsWrittenLogger>(*run.settingsLogger, run.fromOutside);
  lumber::Logger& logger = *run.logger;
  if (!settled) QVX_TRY(CheckGlobalFlags(run.interruptible, cfg, logger));

  run.requester = std::make_unique<requests::HTTPRequester>(requests::HTTPRequester::Deps{.clients = clients});
  run.configManager = std::make_unique<configmanager::ConfigManager>(configmanager::ConfigManager::Deps{
      .cfg = cfg, .logger = logger, .clients = clients, .requester = *run.requester});
  if (auto err = run.configManager->Update(run.interruptible)) {
    lumber::RecordsOnly(logger).Errorf("Error while updating host configuration: %v", err);
    return err;
  }
  return nullptr;
}

// Builds every manager and the pipeline. Fails only when the network
// scanner has no tunnel server for the run's environment.
support::error Build(RunState& run, const httpclient::ClientFactory& clients, const RunDeps& deps,
                     const support::Context& interrupt) {
  const config::Config& cfg = run.cfg;
  lumber::Logger& logger = *run.logger;
  run.managers = std::make_unique<Managers>(cfg, logger, run.fromOutside, clients, deps.runner, *run.requester,
                                            run.interruptible, run.tunnelCtx, interrupt, run.jobID);
  Managers& m = *run.managers;
  QVX_TRY_ASSIGN(m.scanner,
                 networkscanner::NewNetworkScanner(
                     {.cfg = cfg, .th = m.th, .logger = logger, .clients = clients, .probe = ProbeParams(cfg)}));
  run.abort = std::make_unique<RunAbort>(cfg, logger, m.th, clients, run.jobID, *m.jobs, deps.shutdown.abortLimit);
  run.outputs = std::make_unique<RunOutputs>(deps.interrupts);
  run.pipeline = std::make_unique<core::Pipeline>(core::Pipeline::Deps{
      .ctx = run.runCtx,
      .interruptible = run.interruptible,
      .finish = run.cancelRun,
      .cfg = cfg,
      .logger = logger,
      .th = m.th,
      .pwg = run.wg,
      .job = run.jobID,
      .preferences = run.configManager->Preference(),
      .requester = *run.requester,
      .runner = deps.runner,
      .zentrailYamlConfigManager = m.jobFile.loader,
      .fileValidator = m.fileValidator,
      .dataJSONManager = m.dataJSON,
      .projectManager = m.projects,
      .fennickManager = m.fennick,
      .framework = m.framework,
      .testDiscover = *m.discoverer,
      .apiServer = m.apiServer,
      .receptionManager = m.reception,
      .eventManager = m.events,
      .xkqManager = m.notification,
      .gitInfoManager = m.gitInfo,
      .tunnelManager = *m.tunnels,
      .archiveManager = m.archive,
      .secretsManager = m.secrets,
      .dispatcherManager = m.dispatcher,
      .jobManager = *m.jobs,
      .aborter = run.abort->gate,
      .outputs = *run.outputs,
      .artifactsManager = m.artifacts,
      .reportManager = m.reports,
      .networkScanner = *m.scanner,
      .stageManager = m.stages.get(),
      .waits = deps.pipelineWaits,
  });
  return nullptr;
}

// The queues between the run's tasks and the step that waits on them.
struct RunQueues {
  std::shared_ptr<PipelineErrorQueue> errors = support::MakeChannel<support::error>(1);
  std::shared_ptr<support::Channel<models::ZentrailYamlConfig>> jobModels =
      support::MakeChannel<models::ZentrailYamlConfig>(1);
  std::shared_ptr<support::Channel<jobmanager::JobDetailedSummary>> summaries =
      support::MakeChannel<jobmanager::JobDetailedSummary>(1);
  std::shared_ptr<DoneQueue> pipelineEnded = support::MakeChannel<int>(0);
  std::shared_ptr<DoneQueue> done = support::MakeChannel<int>(0);
};

// The pipeline task, the stage tracker's task (a run that tracks its job)
// and the one that closes `done` once both have ended. The pipeline releases
// its share of the wait group itself, before it returns; its error goes on
// the queue before the task says it ended, and the run counts as ended only
// after that. The pipeline starts last: a task that cannot start is the
// run's error before any job exists, and the tasks that did start end once
// the run is cancelled.
support::error StartRunTasks(RunState& run, const RunQueues& queues) {
  run.wg.Add(1);  // the pipeline's share, released by the pipeline
  const auto notStarted = [&](const char* what, const support::error& err) {
    run.wg.Done();
    queues.pipelineEnded->Close();
    return support::Errorf("the run's %s cannot start: %w", what, err);
  };
  if (!run.cfg.NoTrackJob && !run.cfg.Scan) {
    run.wg.Add(1);
    auto tracker = support::StartThread([&run, jobModels = queues.jobModels, summaries = queues.summaries] {
      auto err = run.managers->stages->TrackTaskStage(run.runCtx, run.wg, jobModels, summaries);
      if (err && !support::Is(err, support::Canceled)) {
        run.logger->Errorf("Unable to track stage progress. %s", err);
      }
    });
    if (!tracker.ok()) {
      run.wg.Done();
      return notStarted("stage tracker", tracker.err());
    }
    run.threads.push_back(std::move(*tracker));
  }
  auto closer = support::StartThread([&run, pipelineEnded = queues.pipelineEnded, done = queues.done] {
    run.wg.Wait();
    pipelineEnded->Receive();
    run.logger->Debugf("All tasks of the run have finished");
    done->Close();
  });
  if (!closer.ok()) return notStarted("wait for its tasks", closer.err());
  run.threads.push_back(std::move(*closer));
  auto pipeline = support::StartThread([&run, errors = queues.errors, jobModels = queues.jobModels,
                                        summaries = queues.summaries, pipelineEnded = queues.pipelineEnded] {
    if (auto err = run.pipeline->Start(jobModels, summaries)) errors->TrySend(err);
    pipelineEnded->Close();
  });
  if (!pipeline.ok()) return notStarted("pipeline", pipeline.err());
  run.threads.push_back(std::move(*pipeline));
  return nullptr;
}

// Waits for the first of an error, the end of every task or a signal, then
// tells every task of the run to stop. While it waits, a second interrupt
// can have the job aborted too.
support::error AwaitTheRun(RunState& run, const support::Context& interrupt, const RunQueues& queues,
                           const RunDeps& deps) {
  AbortGate& abort = run.abort->gate;
  const Interrupts::Registration owed = deps.interrupts.Owe(abort);
  support::error result = WaitForRun({.logger = *run.logger,
                                      .abort = abort,
                                      .cancelRun = run.cancelRun,
                                      .timings = deps.shutdown,
                                      .createsNoJob = run.cfg.Scan,
                                      .pipelineEnded = queues.pipelineEnded},
                                     interrupt, queues.errors, queues.done);
  run.cancelRun();
  run.cancelTunnels();
  return result;
}

// Every task ends soon once the run is cancelled: whether they all ended,
// waiting the grace period for them unless the signal path already spent it.
bool TasksEndedInGrace(const support::error& result, const std::shared_ptr<DoneQueue>& done,
                       const ShutdownTimings& timings) {
  bool ended = done->Closed();
  if (!ended && !errs::HasCode(result, errs::ErrTimeExceeded.Code)) {
    support::Select().Receive(done, [&](std::optional<int>) { ended = true; }).After(timings.grace, [] {}).Wait();
  }
  return ended;
}

// Tasks that still run after the grace period keep what they use until the
// process ends.
void ReleaseTheRun(std::unique_ptr<RunState> run, bool tasksEnded) {
  if (tasksEnded) {
    for (auto& thread : run->threads) thread.join();
    return;
  }
  for (auto& thread : run->threads) thread.detach();
  (void)run.release();
}

}  // namespace

support::error runStep(const support::Context& interrupt, cli::Command& cmd, const Args&, const RunDeps& deps) {
  const Interrupts::Registration underWay = deps.interrupts.RunUnderWay();
  auto run = std::make_unique<RunState>(interrupt);
  // An interrupt before the run's tasks start ends it as one after would:
  // no job exists, so there is none to abort.
  const auto interrupted = [&](support::error err) {
    return interrupt.Done() ? support::error(errs::ErrRunInterrupted) : err;
  };
  if (auto err = Prepare(*run, cmd, deps.clients, deps.settled)) return interrupted(err);
  if (auto err = Build(*run, deps.clients, deps, interrupt)) return interrupted(err);
  const RunQueues queues;
  if (auto err = StartRunTasks(*run, queues)) {
    // No job exists: the tasks that started end with the run.
    run->cancelRun();
    ReleaseTheRun(std::move(run), true);
    return err;
  }
  support::error result = AwaitTheRun(*run, interrupt, queues, deps);
  const bool tasksEnded = TasksEndedInGrace(result, queues.done, deps.shutdown);
  // The error is printed once more as the command ends, past the logger.
  result = errs::AsWritten(result, run->fromOutside);
  ReleaseTheRun(std::move(run), tasksEnded);
  return result;
}

support::error Run(Interrupts& interrupts, const support::Context& ctx, cli::Command& cmd, const Args& args,
                   const SettledSettings& settled) {
  const httpclient::StandardClients clients;
  execute::SystemRunner system;
  QuickToStop runner(system);
  return runStep(ctx, cmd, args,
                 {.interrupts = interrupts,
                  .clients = clients,
                  .runner = runner,
                  .settled = settled.cfg ? &*settled.cfg : nullptr});
}

}  // namespace quorvex::cmd
