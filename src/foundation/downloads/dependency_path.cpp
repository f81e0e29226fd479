/*
 * Builds the path of a managed executable from the target directory, the work folder name and the
 * program name. In docker mode, a program of that name on the search path is chosen instead, but
 * only if it answers a version probe.
 */
#include "foundation/downloads/dependency_path.h"

#include <filesystem>
#include <string>

#include "foundation/config/config.h"
#include "foundation/execute/runner.h"
#include "foundation/global/global.h"
#include "platform/process.h"
#include "platform/system.h"
#include "support/context.h"
#include "support/utf8_path.h"

namespace quorvex::downloads {

std::string GetDependencyBinaryPath(const support::Context& ctx, execute::ProgramRunner& runner,
                                    const std::string& targetDirectory, std::string_view name) {
  const std::string workPath =
      (support::Utf8Path(targetDirectory) / support::Utf8Path(global::WorkDirName) / support::Utf8Path(name)).string();
  const auto dockerMode = platform::GetEnv("CLI_DOCKER_MODE");
  if (dockerMode && *dockerMode == "true") {
    // A helper that hangs must not hold the run past an interrupt or forever.
    const execute::RunResult probe =
        runner.Run(ctx, {.command = execute::Program{.path = std::string(name), .args = {"--version"}},
                         .timeLimit = execute::kVersionProbeLimit});
    // If the probe fails or times out, the work-folder path is used instead. Either way, the
    // platform's executable suffix is added.
    return platform::ExecutableName(probe.error ? workPath : std::string(name));
  }
  return platform::ExecutableName(workPath);
}

std::string GetDependencyBinaryPath(const support::Context& ctx, execute::ProgramRunner& runner,
                                    const config::Config& cfg, std::string_view name) {
  auto target = cfg.GetTargetDirectory();
  // A target-directory error gives an empty directory, so the path becomes relative to the current
  // folder.
  return GetDependencyBinaryPath(ctx, runner, target.ok() ? *target : std::string(), name);
}

}  // namespace quorvex::downloads
