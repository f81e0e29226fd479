/*
 * Finds the upload tool's executable. The managed copy is updated first. A copy on the search path
 * is then preferred if it reports a version.
 */
#include "packaging/storage/upload_tool.h"

#include "foundation/config/config.h"
#include "foundation/downloads/downloads.h"
#include "foundation/downloads/dependency_path.h"
#include "platform/process.h"

namespace quorvex::storage {

support::Result<std::string> ManagedUploadTool::Prepare(const support::Context& ctx) {
  const config::Config& cfg = deps_.cfg;
  QVX_TRY(downloads::UpdateAzCopy(ctx, cfg, deps_.logger, deps_.th, deps_.clients, deps_.runner));
  const std::string onPath = platform::FindExecutable(downloads::kAzCopyName);
  if (!onPath.empty()) {
    auto version = downloads::FetchCurrentVersion(ctx, deps_.runner, onPath);
    if (version.ok() && !version->empty()) return onPath;
  }
  // A tool on the path that fails or prints an empty version falls back to the managed binary in
  // the target directory.
  QVX_TRY_ASSIGN(auto target, cfg.GetTargetDirectory());
  return downloads::GetDependencyBinaryPath(ctx, deps_.runner, target, downloads::kAzCopyName);
}

}  // namespace quorvex::storage
