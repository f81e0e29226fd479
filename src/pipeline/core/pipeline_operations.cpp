// Small operations of the run: the job file's local commands, the
// environment the job request carries, and the payload archive with its
// fallback from a differential to a full payload.
#include <filesystem>

#include "foundation/config/config.h"
#include "foundation/errs/errs.h"
#include "foundation/execute/runner.h"
#include "foundation/lumber/logger.h"
#include "pipeline/core/pipeline.h"
#include "platform/system.h"
#include "support/utf8_path.h"

namespace quorvex::core {

// Runs each command in order through the runner on the interruptible context. A failed command is
// only logged and the loop goes on, while a cancelled context ends the loop so the remaining
// commands never run.
void Pipeline::runCommands(const std::vector<std::string>& commands) {
  lumber::Logger& log = deps_.logger;
  const support::Context& ctx = deps_.interruptible;
  for (const auto& command : commands) {
    log.Infof(":::: Command: %s starting :::::", command);
    const execute::RunResult result = deps_.runner.Run(ctx, {.command = execute::CommandLine{.line = command}});
    if (deps_.cfg.Verbose) {
      if (!result.out.empty()) log.Infof("Command Output:\n%s", result.out);
      if (!result.err.empty()) log.Infof("Command Error:\n%s", result.err);
    }
    // Checked after the run, not before it, so a command cut short by cancellation is logged as
    // canceled rather than as failed.
    if (ctx.Done()) {
      log.Infof(":::: Command: %s Canceled :::::", command);
      return;
    }
    if (result.error) {
      log.Infof(":::: Command: %s Failed :::::", command);
    } else {
      log.Infof(":::: Command: %s Successful :::::", command);
    }
  }
}

// Fills in REPO_NAME and TRIGGER_BY only when they are unset or empty, so values already present
// in the environment are kept.
void Pipeline::setEnv(const std::string& targetDirectory) {
  if (platform::GetEnv("REPO_NAME").value_or("").empty()) {
    std::filesystem::path dir = support::Utf8Path(targetDirectory);
    // A path that ends in a separator, such as "/work/repo/", has an empty filename; stepping to
    // the parent path makes REPO_NAME "repo" instead of empty.
    if (!dir.has_filename()) dir = dir.parent_path();
    platform::SetEnv("REPO_NAME", dir.filename().string());
  }
  if (platform::GetEnv("TRIGGER_BY").value_or("").empty()) platform::SetEnv("TRIGGER_BY", "QV-CLI");
}

// Builds a differential archive when the reception answer asks for one, otherwise an ordinary one.
// Only an ErrDiffLimitExceeded failure leads to a second attempt; any other result of the first
// attempt, success or error, is returned as it is.
ArchiveResult Pipeline::createArchive(const std::string& prefix, const std::string& jobFile,
                                      const models::ReceptionResponse& answer) {
  models::ZentrailYamlConfig& job = *model_;
  const DifferentialUploadType kind =
      answer.DifferentialUpload ? DifferentialUploadType::Differential : DifferentialUploadType::Ordinary;
  ArchiveResult first = deps_.archiveManager.Archive(deps_.interruptible, prefix, jobFile, job, deps_.cfg.TargetPath,
                                                     answer.ProjectDetails, kind);
  if (!support::Is(first.err, errs::ErrDiffLimitExceeded)) return first;
  deps_.logger.Debugf("Differential upload failed, uploading full payload");
  // The full archive takes the differential one's name: that one goes first.
  (void)first.archive.Remove();
  // The job may carry no differential upload block at all, so one is created before the flag is
  // set on it.
  if (!job.DifferentialUpload) job.DifferentialUpload.emplace();
  job.DifferentialUpload->ForcedDisabled = true;
  // The job file inside the full archive must carry that change.
  auto rendered = deps_.zentrailYamlConfigManager.GetYamlContent(deps_.interruptible, job);
  // By this point the first archive has already been removed, so a rendering failure leaves no
  // archive and returns an empty one with the error.
  if (!rendered.ok()) return ArchiveResult{.archive = {}, .err = rendered.err()};
  return deps_.archiveManager.Archive(deps_.interruptible, prefix, *rendered, job, deps_.cfg.TargetPath,
                                      answer.ProjectDetails, DifferentialUploadType::ForcedFull);
}

}  // namespace quorvex::core
