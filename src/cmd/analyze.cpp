// The analyze step: the project analyzer over the target directory and, with
// --remote, the analysis record, the demo job file and an untracked run of
// the demo job through the root command's run step.
#include "cmd/analyze.h"

#include <filesystem>

#include "analyzer/client/client.h"
#include "analyzer/analysis/client_logger.h"
#include "analyzer/demojob/demojob.h"
#include "cmd/quick_to_stop.h"
#include "foundation/global/global.h"
#include "foundation/lumber/logger.h"
#include "platform/system.h"
#include "platform/write_file.h"
#include "support/format.h"
#include "support/json_codec.h"
#include "support/utf8_path.h"

namespace quorvex::cmd {

const support::error ErrAnalysisInterrupted = support::New("the analysis was interrupted");

support::error RootRunStep::Run(const support::Context& ctx, cli::Command& cmd, const Args& args) {
  return cmd::Run(interrupts_, ctx, cmd, args, SettledSettings{});
}

support::error runAnalyze(const support::Context& parent, cli::Command& cmd, const Args& args,
                          const AnalyzeDeps& deps) {
  auto [ctx, cancel] = support::WithCancel(parent);

  QVX_TRY_ASSIGN(config::Config cfg, LoadStepConfig(cmd));
  // The console shows the report, never debug lines; the log file keeps them.
  cfg.Verbose = false;
  cfg.LogConfig.FileLocation = (support::Utf8Path(cfg.LogFile) / "quorvex-analyze.log").string();
  QVX_TRY_ASSIGN(const std::unique_ptr<lumber::Logger> ownedLogger, NewStepLogger(cfg));
  lumber::Logger& logger = *ownedLogger;
  analysis::ClientLogger analyzerLogger(logger, &parent);

  auto dir = cfg.GetTargetDirectory();
  if (!dir.ok()) {
    logger.Errorf("failed to get target directory %v", dir.err());
    return dir.err();
  }
  const config::Config& settings = cfg;

  auto record = client::Analyze({.cfg = settings,
                                 .logger = analyzerLogger,
                                 .clients = deps.clients,
                                 .runner = deps.runner,
                                 .resolver = deps.resolver,
                                 .out = deps.out},
                                ctx, *dir);
  // An interrupt ends the command here, whatever the analysis made of it:
  // nothing of --remote (login, upload, demo job) has begun yet.
  if (parent.Done()) {
    logger.Debugf("analysis ended by an interrupt: %v", record.ok() ? parent.Err() : record.err());
    return ErrAnalysisInterrupted;
  }
  if (!record.ok()) logger.Errorf("error while running analyze %v", record.err());
  if (!settings.Remote) return nullptr;

  logger.Infof("Running demo job!");
  QVX_TRY_ASSIGN(const std::string demoFile, demojob::NewDemoJob(*dir).CreateYml());
  if (record.ok()) {
    const std::string path = (support::Utf8Path(*dir) / global::AnalyzeResultPath()).string();
    if (auto err = platform::WriteFileNoFollow(path, support::ToJson(*record), 0644)) {
      logger.Errorf("error while writing analyze results to file %v", err);
    }
  }
  platform::SetEnv("JQW_YML_CONFIG_FILE", demoFile);
  platform::SetEnv("JQW_NO_TRACK", "true");
  return deps.runStep.Run(ctx, cmd, args);
}

support::error RunAnalyze(Interrupts& interrupts, cli::Command& cmd, const Args& args) {
  RootRunStep runStep(interrupts);
  const httpclient::StandardClients clients;
  execute::SystemRunner system;
  QuickToStop runner(system);
  return runAnalyze(interrupts.Root(), cmd, args, {.runStep = runStep, .clients = clients, .runner = runner});
}

}  // namespace quorvex::cmd
