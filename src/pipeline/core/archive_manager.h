// The payload archive as the pipeline holds it: the project packed into one
// zip archive with the processed job file as its last entry, named, listed
// and deleted after the upload.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "jobfile/models/service_records.h"
#include "jobfile/models/zentrail_yaml_config.h"
#include "platform/staged_files.h"
#include "support/context.h"
#include "support/result.h"

namespace quorvex::core {

// Which archive to build.
enum class DifferentialUploadType : int {
  Ordinary = 0,      // every entry
  Differential = 1,  // only what changed since the previous upload, with the deletion record
  ForcedFull = 2,    // every entry, with a record that asks for a full replacement
};

// The archive and the error. Some failures (too much changed for a
// differential archive, a record that could not be written) still hold the
// archive they left behind. The archive goes with the result unless the
// holder keeps it.
struct ArchiveResult {
  platform::StagedFile archive;
  support::error err;
};

class ArchiveManager {
 public:
  virtual ~ArchiveManager() = default;

  // Packs the target directory (or, with upload globs, the matching part of
  // the working directory) into "<target>/<name>.zip" with `jobFile` last as
  // ".quorvex.yaml". The job file is rendered by the caller for each call,
  // so a second archive after a differential fallback carries the model's
  // change.
  virtual ArchiveResult Archive(const support::Context& ctx, const std::string& name, std::string_view jobFile,
                                const models::ZentrailYamlConfig& job, const std::vector<std::string>& globs,
                                const models::ProjectDetails& project, DifferentialUploadType kind) = 0;

  // Removes an archive that Archive made, now; the removal's error.
  virtual support::error DeleteArchive(platform::StagedFile& archive) = 0;

  // "quorvex-code-": the start of every payload archive's name.
  virtual std::string GetQuorvexZipPrefix() const = 0;

  // The verbose listing of archived paths: the list, then a tree of it.
  virtual support::error PrintZipTree(std::vector<std::string> paths) = 0;

  // Nothing to purge: an empty text and no error.
  virtual support::Result<std::string> Purge(const support::Context& ctx) = 0;
};

}  // namespace quorvex::core
