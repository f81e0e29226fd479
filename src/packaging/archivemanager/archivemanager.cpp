#include "packaging/archivemanager/archivemanager.h"

#include <optional>

#include "foundation/config/config.h"
#include "foundation/errs/errs.h"
#include "foundation/global/global.h"
#include "foundation/lumber/logger.h"
#include "support/byte_count.h"
#include "packaging/archivemanager/differential.h"
#include "packaging/archivemanager/ignore_file.h"
#include "packaging/archivemanager/naming.h"
#include "packaging/archivemanager/walk.h"
#include "platform/file_io.h"
#include "platform/file_tree.h"
#include "platform/staged_files.h"
#include "support/format.h"

namespace quorvex::archivemanager {

using core::ArchiveResult;
using core::DifferentialUploadType;

namespace {

constexpr std::string_view kZipCode = "ERR::ZIP::ARC";
constexpr std::string_view kZipMessage = "Unable to generate zip. ";
// Permission bits of the archive: it carries the processed job file, and
// with it the account's credentials.
constexpr unsigned kArchiveMode = 0600;
// The processed job file's entry, always the archive's last.
constexpr std::string_view kJobFileEntry = ".quorvex.yaml";

errs::Err ZipErr(const support::error& cause, std::string_view detail = {}) {
  std::string message = std::string(kZipMessage) + cause.Error();
  if (!detail.empty()) message += "\n    " + std::string(detail);
  return errs::New(std::string(kZipCode), std::move(message), {}, cause);
}

// Closes the writer (which writes the directory), then the file, on every
// way out that has not closed them already.
class OpenArchive {
 public:
  OpenArchive(platform::OutputFile file, const ZipWriterOptions& options)
      : file_(std::move(file)), zip_(file_, options) {}
  ~OpenArchive() {
    (void)zip_.Close();
    (void)file_.Close();
  }
  ZipWriter& zip() { return zip_; }
  support::error Close() {
    QVX_TRY(zip_.Close());
    return file_.Close();
  }

 private:
  platform::OutputFile file_;
  ZipWriter zip_;
};

// An entry name without the trailing "/" of a folder.
std::string SlashTrimmed(std::string name) {
  while (!name.empty() && name.back() == '/') name.pop_back();
  return name;
}

std::string AbsoluteOrEmpty(const std::string& path) {
  if (path.empty()) return {};
  auto abs = platform::AbsolutePath(path);
  return abs.ok() ? *abs : std::string();
}

// What the walk of the project adds up.
struct WalkTally {
  DifferentialWalk differential;
  std::vector<std::string> listing;  // each entry's path, for the verbose tree of a differential archive
  size_t files = 0;
};

// Without the previous upload's digest every entry of a differential walk
// counts as changed, and the walk falls back to a full archive.
DigestMap PreviousDigest(const support::Context& ctx, const models::ProjectDetails& project,
                         DifferentialUploadType kind, const httpclient::ClientFactory& clients,
                         std::chrono::milliseconds timeout, lumber::Logger& logger) {
  auto downloaded = DownloadAndUnzipDigest(ctx, project.GetDigestSASUrl(), kind, clients, timeout);
  if (!downloaded.ok()) {
    logger.Debugf("unable to download saas digest: %s", downloaded.err());
    return {};
  }
  return *downloaded ? std::move(**downloaded) : DigestMap{};
}

WalkSpec MakeWalkSpec(const config::Config& cfg, const std::vector<std::string>& globs, const std::string& target,
                      const std::string& workDir, const std::string& archivePath, const IgnoreFile& ignore) {
  WalkSpec spec;
  spec.root = globs.empty() ? target : workDir;
  spec.workDir = workDir;
  for (const auto& glob : globs) spec.globs.push_back(platform::SlashPath(glob));
  spec.archivePath = archivePath;
  spec.jobFile = AbsoluteOrEmpty(cfg.YamlConfigFile);
  spec.secretsFile = AbsoluteOrEmpty(cfg.SecretsFile);
  spec.targetDir = target;
  spec.ignore = ignore.path.empty() ? nullptr : &ignore.rules;
  return spec;
}

// One entry of a differential walk: written unless the digest shows it
// unchanged, and counted either way.
support::error AddDifferentialEntry(const WalkEntry& entry, const std::string& entryName, const DigestMap& digest,
                                    ZipWriter& zip, const ZipEntryInfo& info, int level, WalkTally& tally) {
  tally.listing.push_back(entry.fullPath);
  const std::string lookup = entry.lookupPath();
  QVX_TRY_ASSIGN(bool unchanged,
                 AddFileToDifferentialUploadZip(entry, digest, lookup, tally.differential.seen, zip, info, level));
  tally.differential.Consider(lookup, unchanged);
  // The name the entry takes in this archive is held by it too, so the
  // deletion list never names it.
  tally.differential.seen.insert(SlashTrimmed(entryName));
  if (!unchanged && !entry.isDir) ++tally.files;
  return nullptr;
}

// Walks the project into `zip`; files are read and compressed behind the
// walk, so their failures show at the flush that ends it.
support::error AddProject(const support::Context& ctx, const WalkSpec& spec, lumber::Logger& logger,
                          const DataFilter& filter, const DigestMap& digest, DifferentialUploadType kind, int level,
                          ZipWriter& zip, WalkTally& tally) {
  QVX_TRY(Walk(spec, logger, [&](const WalkEntry& entry) -> support::error {
    if (ctx.Done()) return ctx.Err();
    std::optional<std::string> entryName = EntryName(entry, filter);
    if (!entryName) return nullptr;
    ZipEntryInfo info{*entryName, true, entry.info.mode, entry.info.mtime};
    const int entryLevel = IsCompressedFormat(entry.baseName) ? kCompressedDataLevel : level;
    if (kind == DifferentialUploadType::Differential) {
      return AddDifferentialEntry(entry, *entryName, digest, zip, info, entryLevel, tally);
    }
    if (entry.isDir) return zip.AddDirectory(info);
    ++tally.files;
    return zip.AddFile(info, entry.fullPath, entry.info.size, entryLevel);
  }));
  return zip.Flush();
}

// The metadata entry of a differential or full-with-digest archive, which
// lists what the new upload holds (its own entries included).
support::error AddMetadata(const DigestMap& digest, std::set<std::string>& seen, ZipWriter& zip,
                           DifferentialUploadType kind) {
  seen.insert(std::string(kMetadataEntry));
  seen.insert(std::string(kJobFileEntry));
  QVX_TRY(CreateMetaDataFile(digest, seen, zip, kind));
  return zip.Flush();
}

// The processed job file as the last entry, then the directory and the file
// closed.
support::error FinishArchive(OpenArchive& archive, std::string_view jobFile) {
  if (auto err = archive.zip().AddData({std::string(kJobFileEntry)}, std::string(jobFile))) return ZipErr(err);
  if (auto err = archive.zip().Flush()) {
    return ZipErr(err, support::Sprintf("Unable to write %s yaml to zip archive", global::ProductWord));
  }
  // A directory that did not reach the disk leaves an archive no reader
  // opens: that is a failure of the archive, not a detail of closing it.
  if (auto err = archive.Close()) return ZipErr(err);
  return nullptr;
}

// Warns when the archive holds many files or many bytes, naming the ignore
// file that would trim it.
void WarnIfWorthTrimming(lumber::Logger& logger, const ArchiveOptions& options, const IgnoreFile& ignore,
                         const std::string& target, size_t files, uint64_t written) {
  const std::string ignoreFile = ignore.path.empty() ? Join(target, kIgnoreFileNames.front()) : ignore.path;
  if (files > options.manyFiles) {
    logger.Warnf("The payload archive holds %d files. List the files your tests do not need in %s to upload less.",
                 files, ignoreFile);
  }
  if (written > options.largeArchive) {
    logger.Warnf("The payload archive is %s. List the files your tests do not need in %s to upload less.",
                 support::ByteCountSI(static_cast<int64_t>(written)), ignoreFile);
  }
}

}  // namespace

support::Result<std::string> TargetDirectory(const config::Config& cfg) {
  QVX_TRY_ASSIGN(auto target, cfg.GetTargetDirectory());
  return platform::AbsolutePath(target);
}

ArchiveManager::ArchiveManager(Deps deps)
    : cfg_(deps.cfg), logger_(deps.logger), clients_(deps.clients), options_(deps.options) {}

ArchiveResult ArchiveManager::Archive(const support::Context& ctx, const std::string& name, std::string_view jobFile,
                                      const models::ZentrailYamlConfig& job, const std::vector<std::string>& globs,
                                      const models::ProjectDetails& project, DifferentialUploadType kind) {
  const DigestMap digest = PreviousDigest(ctx, project, kind, clients_, options_.digestTimeout, logger_);
  auto target = TargetDirectory(cfg_);
  if (!target.ok()) return {{}, target.err()};
  logger_.Debugf("Creating archive of target directory: %s", *target);
  const IgnoreFile ignore = ChooseIgnoreFile(*target);
  const std::string archivePath = Join(*target, name + ".zip");
  // Staged from before its first byte, so that a process that ends at once
  // takes it along. An archive that was not finished is no payload: it goes
  // with `staged`, after it was closed (destroyed after the archive below).
  platform::StagedFile staged(archivePath);
  auto file = platform::OutputFile::Create(archivePath, kArchiveMode);
  if (!file.ok()) return {{}, ZipErr(file.err())};
  OpenArchive archive(std::move(*file), options_.zip);
  ZipWriter& zip = archive.zip();
  // An interrupted run stops the archive at once, even in the middle of a
  // large file.
  const support::CancelRegistration stopOnCancel = ctx.OnDone([&zip, &ctx] { zip.Cancel(ctx.Err()); });
  auto workDir = platform::AbsolutePath(".");
  if (!workDir.ok()) return {{}, workDir.err()};
  const WalkSpec spec = MakeWalkSpec(cfg_, globs, *target, *workDir, archivePath, ignore);
  const DataFilter filter = DataFilter::For(cfg_.DataJsonIdentifier, job.DataJSONPath, *target);
  WalkTally tally;
  const support::error walkErr = AddProject(ctx, spec, logger_, filter, digest, kind, options_.zip.level, zip, tally);
  if (kind == DifferentialUploadType::Differential && tally.differential.ChangeShareExceeded()) {
    return {std::move(staged), errs::ErrDiffLimitExceeded};  // the caller decides what becomes of it
  }
  if (walkErr) {
    return {{},
            ZipErr(walkErr, support::Sprintf("Unable to parse target [%s] directory to archive files %s", spec.root,
                                             walkErr.Error()))};
  }
  if (kind != DifferentialUploadType::Ordinary) {
    if (auto err = AddMetadata(digest, tally.differential.seen, zip, kind)) {
      logger_.Debugf("unable to create meta data aborting: %v", err);
      return {std::move(staged), err};  // the caller decides what becomes of it
    }
  }
  if (cfg_.Verbose) (void)PrintZipTree(tally.listing);
  if (auto err = FinishArchive(archive, jobFile)) return {{}, err};
  if (filter.active) {
    if (auto err = platform::RemoveFile(filter.copy)) {
      logger_.ErrorPrettyf(errs::ErrOsRemove(err), "Unable to delete temp file");
    }
  }
  WarnIfWorthTrimming(logger_, options_, ignore, *target, tally.files, zip.Written());
  archiveFilePath_ = archivePath;
  return {std::move(staged), nullptr};
}

support::error ArchiveManager::DeleteArchive(platform::StagedFile& archive) {
  const std::string path = archive.path();
  if (auto err = archive.Remove()) {
    logger_.Debugf("Unable to delete zip archive at location %s", path);
    return errs::ErrOsRemove(err);
  }
  return nullptr;
}

std::string ArchiveManager::GetQuorvexZipPrefix() const {
  return std::string(global::CodeArchivePrefix) + "-";
}

support::Result<std::string> ArchiveManager::Purge(const support::Context&) {
  return std::string();
}

}  // namespace quorvex::archivemanager
