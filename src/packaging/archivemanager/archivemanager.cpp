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
#include "support/defer.h"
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
  // Without the previous upload's digest every entry of a differential walk
  // counts as changed, and the walk falls back to a full archive.
  DigestMap digest;
  auto downloaded = DownloadAndUnzipDigest(ctx, project.GetDigestSASUrl(), kind, clients_, options_.digestTimeout);
  if (!downloaded.ok()) {
    logger_.Debugf("unable to download saas digest: %s", downloaded.err());
  } else if (*downloaded) {
    digest = std::move(**downloaded);
  }
  DifferentialWalk differential;

  auto target = TargetDirectory(cfg_);
  if (!target.ok()) return {"", target.err()};
  logger_.Debugf("Creating archive of target directory: %s", *target);

  IgnoreFile ignore = ChooseIgnoreFile(*target);

  const std::string archivePath = Join(*target, name + ".zip");
  // An archive that was not finished is no payload: it goes, after it was
  // closed (destroyed after the archive below).
  bool finished = false;
  support::Defer removePartial([&] {
    if (!finished) (void)platform::RemoveFile(archivePath);
  });
  auto file = platform::OutputFile::Create(archivePath, kArchiveMode);
  if (!file.ok()) return {"", ZipErr(file.err())};
  OpenArchive archive(std::move(*file), options_.zip);
  ZipWriter& zip = archive.zip();
  // An interrupted run stops the archive at once, even in the middle of a
  // large file.
  const support::CancelRegistration stopOnCancel = ctx.OnDone([&zip, &ctx] { zip.Cancel(ctx.Err()); });

  auto workDir = platform::AbsolutePath(".");
  if (!workDir.ok()) return {"", workDir.err()};
  const std::string root = globs.empty() ? *target : *workDir;

  WalkSpec spec;
  spec.root = root;
  spec.workDir = *workDir;
  for (const auto& glob : globs) spec.globs.push_back(platform::SlashPath(glob));
  spec.archivePath = archivePath;
  spec.jobFile = AbsoluteOrEmpty(cfg_.YamlConfigFile);
  spec.secretsFile = AbsoluteOrEmpty(cfg_.SecretsFile);
  spec.targetDir = *target;
  spec.ignore = ignore.path.empty() ? nullptr : &ignore.rules;

  const DataFilter filter = DataFilter::For(cfg_.DataJsonIdentifier, job.DataJSONPath, *target);
  std::vector<std::string> listing;
  size_t files = 0;
  const int level = options_.zip.level;
  support::error walkErr = Walk(spec, logger_, [&](const WalkEntry& entry) -> support::error {
    if (ctx.Done()) return ctx.Err();
    std::optional<std::string> entryName = EntryName(entry, filter);
    if (!entryName) return nullptr;
    ZipEntryInfo info{*entryName, true, entry.info.mode, entry.info.mtime};
    const int entryLevel = IsCompressedFormat(entry.baseName) ? kCompressedDataLevel : level;
    if (kind == DifferentialUploadType::Differential) {
      listing.push_back(entry.fullPath);
      const std::string lookup = entry.lookupPath();
      QVX_TRY_ASSIGN(bool unchanged,
                     AddFileToDifferentialUploadZip(entry, digest, lookup, differential.seen, zip, info, entryLevel));
      differential.Consider(lookup, unchanged);
      // The name the entry takes in this archive is held by it too, so the
      // deletion list never names it.
      differential.seen.insert(SlashTrimmed(*entryName));
      if (!unchanged && !entry.isDir) ++files;
      return nullptr;
    }
    if (entry.isDir) return zip.AddDirectory(info);
    ++files;
    return zip.AddFile(info, entry.fullPath, entry.info.size, entryLevel);
  });
  // Files are read and compressed behind the walk: their failures show here.
  if (!walkErr) walkErr = zip.Flush();

  if (kind == DifferentialUploadType::Differential && differential.ChangeShareExceeded()) {
    finished = true;  // the caller decides what becomes of it
    return {archivePath, errs::ErrDiffLimitExceeded};
  }
  if (walkErr) {
    return {"", ZipErr(walkErr, support::Sprintf("Unable to parse target [%s] directory to archive files %s", root,
                                                 walkErr.Error()))};
  }

  if (kind != DifferentialUploadType::Ordinary) {
    // The archive's own entries are part of the new upload.
    differential.seen.insert(std::string(kMetadataEntry));
    differential.seen.insert(std::string(kJobFileEntry));
    support::error err = CreateMetaDataFile(digest, differential.seen, zip, kind);
    if (!err) err = zip.Flush();
    if (err) {
      logger_.Debugf("unable to create meta data aborting: %v", err);
      finished = true;  // the caller decides what becomes of it
      return {archivePath, err};
    }
  }

  if (cfg_.Verbose) (void)PrintZipTree(listing);

  if (auto err = zip.AddData({std::string(kJobFileEntry)}, std::string(jobFile))) return {"", ZipErr(err)};
  if (auto err = zip.Flush()) {
    return {"", ZipErr(err, support::Sprintf("Unable to write %s yaml to zip archive", global::ProductWord))};
  }
  // A directory that did not reach the disk leaves an archive no reader
  // opens: that is a failure of the archive, not a detail of closing it.
  if (auto err = archive.Close()) return {"", ZipErr(err)};

  if (filter.active) {
    if (auto err = platform::RemoveFile(filter.copy)) {
      logger_.ErrorPrettyf(errs::ErrOsRemove(err), "Unable to delete temp file");
    }
  }

  const std::string ignoreFile = ignore.path.empty() ? Join(*target, kIgnoreFileNames.front()) : ignore.path;
  if (files > options_.manyFiles) {
    logger_.Warnf("The payload archive holds %d files. List the files your tests do not need in %s to upload less.",
                  files, ignoreFile);
  }
  if (zip.Written() > options_.largeArchive) {
    logger_.Warnf("The payload archive is %s. List the files your tests do not need in %s to upload less.",
                  support::ByteCountSI(static_cast<int64_t>(zip.Written())), ignoreFile);
  }

  finished = true;
  archiveFilePath_ = archivePath;
  return {archivePath, nullptr};
}

support::error ArchiveManager::DeleteArchive(const std::string& path) {
  if (auto err = platform::RemoveFile(path)) {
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
