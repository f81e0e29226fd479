// The payload archive: walks the project, leaves out the client's own files,
// build and result folders, version-control data and what the ignore file
// names, and writes the rest with the processed job file last, compressed on
// several threads. Also names, lists and deletes the archive.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "packaging/archivemanager/zip_writer.h"
#include "pipeline/core/archive_manager.h"
#include "foundation/config/fwd.h"
#include "foundation/httpclient/fwd.h"
#include "foundation/lumber/fwd.h"

namespace quorvex::archivemanager {

// Above these the archive is worth trimming, and the user is told so.
inline constexpr size_t kManyFiles = 32768;
inline constexpr uint64_t kLargeArchive = 500'000'000;

// Deflate level of data that is compressed already (see IsCompressedFormat):
// the method is fixed, the effort is not.
inline constexpr int kCompressedDataLevel = 1;

struct ArchiveOptions {
  ZipWriterOptions zip = {};
  std::FILE* console = stdout;  // where PrintZipTree writes its plain list
  size_t manyFiles = kManyFiles;
  uint64_t largeArchive = kLargeArchive;
  // Per attempt of the digest download of a differential archive.
  std::chrono::milliseconds digestTimeout = std::chrono::seconds(300);
};

class ArchiveManager final : public core::ArchiveManager {
 public:
  // What the manager borrows; each must outlive it.
  struct Deps {
    const config::Config& cfg;
    lumber::Logger& logger;
    const httpclient::ClientFactory& clients;  // the digest download of a differential archive
    ArchiveOptions options = {};
  };
  explicit ArchiveManager(Deps deps);

  core::ArchiveResult Archive(const support::Context& ctx, const std::string& name, std::string_view jobFile,
                              const models::ZentrailYamlConfig& job, const std::vector<std::string>& globs,
                              const models::ProjectDetails& project, core::DifferentialUploadType kind) override;
  support::error DeleteArchive(platform::StagedFile& archive) override;
  std::string GetQuorvexZipPrefix() const override;
  support::error PrintZipTree(std::vector<std::string> paths) override;
  support::Result<std::string> Purge(const support::Context& ctx) override;

 private:
  const config::Config& cfg_;
  lumber::Logger& logger_;
  const httpclient::ClientFactory& clients_;
  ArchiveOptions options_;
  std::string archiveFilePath_;  // the last archive that Archive completed; nothing reads it
};

// The target directory of the settings in the walk's form: absolute, clean
// of "." and "..", "/" between elements.
support::Result<std::string> TargetDirectory(const config::Config& cfg);

}  // namespace quorvex::archivemanager
