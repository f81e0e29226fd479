#include "packaging/archivemanager/walk.h"

#include <algorithm>
#include <array>
#include <optional>
#include <thread>

#include "foundation/lumber/logger.h"
#include "jobfile/yamlconfigmanager/masked_copy.h"
#include "packaging/archivemanager/folder_prefetch.h"
#include "support/glob.h"

namespace quorvex::archivemanager {

namespace {

// Folders of the client, of version control and of test results: never
// stored, never walked, wherever they lie.
constexpr std::array<std::string_view, 4> kPrunedFolders = {".zentrail-bellwick", ".quorvex", ".git", "test-output"};

// The folders the client writes its own outputs into (stage and tunnel logs,
// artifacts and those of the run before), all at the project's root: left out
// there only. A folder of such a name deeper down is the project's own (a
// Java package named "logs"), and goes with it.
constexpr std::array<std::string_view, 3> kClientOutputFolders = {"artifacts", "artifacts-old", "logs"};

// The client's own files and executables, skipped wherever they lie.
constexpr std::array<std::string_view, 12> kSkippedNames = {
    "quorvex-cli.log", "quorvex-analyze.log", "QZ",       "QZ.exe",       "quorvex",
    "quorvex.exe",     "quorvex.exe.old",     "bellwick", "bellwick.exe", ".bellwick.exe.old",
    "fennick",         "fennick.exe"};

// Job files the archive carries itself.
constexpr std::array<std::string_view, 2> kJobFileNames = {".quorvex.yaml", ".updatedquorvex.yaml"};

constexpr std::string_view kArchivePrefix = "quorvex-code-";

template <size_t N>
bool OneOf(std::string_view name, const std::array<std::string_view, N>& names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// `path` relative to `folder` when it lies below it (both slash form).
std::optional<std::string> Below(const std::string& path, const std::string& folder) {
  if (folder.empty()) return std::nullopt;
  if (folder.back() == '/') {
    if (path.size() > folder.size() && path.starts_with(folder)) return path.substr(folder.size());
    return std::nullopt;
  }
  if (path.size() > folder.size() + 1 && path.starts_with(folder) && path[folder.size()] == '/') {
    return path.substr(folder.size() + 1);
  }
  return std::nullopt;
}

std::string Extension(std::string_view name) {
  const size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot));
}

enum class Verdict { Keep, Skip, Prune };

// Folder listings made ahead of the walk: enough to keep it from waiting on
// the file system, few enough to stay small in memory.
constexpr size_t kPrefetchWindow = 256;

// Listing is mostly waiting on the file system: a few threads keep ahead of
// the walk, leaving the processors to the compressors.
unsigned PrefetchThreads() {
  const unsigned processors = std::thread::hardware_concurrency();
  return std::clamp(processors / 2, 1u, 4u);
}

class Walker {
 public:
  Walker(const WalkSpec& spec, lumber::Logger& logger, const std::function<support::error(const WalkEntry&)>& visit)
      : spec_(spec), logger_(logger), visit_(visit), prefetch_(PrefetchThreads(), kPrefetchWindow) {
    if (auto real = platform::RealPath(spec.root); real.ok()) realRoot_ = *real;
    if (!spec.jobFile.empty()) {
      if (auto real = platform::RealPath(spec.jobFile); real.ok()) jobReal_ = *real;
    }
    if (!spec.secretsFile.empty()) {
      if (auto real = platform::RealPath(spec.secretsFile); real.ok()) secretsReal_ = *real;
    }
    if (!spec.targetDir.empty()) {
      if (auto real = platform::RealPath(spec.targetDir); real.ok()) realTarget_ = *real;
    }
  }

  support::error Run() {
    // The root itself is never stored; its contents are walked.
    if (auto info = platform::Lstat(spec_.root); !info.ok()) return info.err();
    return Folder(spec_.root, "", false);
  }

 private:
  support::error Folder(const std::string& path, const std::string& rel, bool ignoredAbove) {
    QVX_TRY_ASSIGN(auto entries, prefetch_.Take(path));
    std::sort(entries.begin(), entries.end(),
              [](const platform::NamedFileInfo& a, const platform::NamedFileInfo& b) { return a.name < b.name; });
    struct Decided {
      std::string full;
      std::string rel;
      bool ignored;
      Verdict verdict;
    };
    std::vector<Decided> decided;
    decided.reserve(entries.size());
    const bool projectRoot = IsProjectRoot(path, rel);
    for (const auto& [name, info] : entries) {
      const bool isDir = info.type == platform::FileType::Directory;
      std::string full = Join(path, name);
      std::string entryRel = rel.empty() ? name : rel + "/" + name;
      const bool ignored = ignoredAbove || IgnoredHere(full, isDir);
      const Verdict verdict = Decide(name, full, entryRel, isDir, ignored, projectRoot);
      // The folders the walk will enter are listed while it gets there.
      if (isDir && verdict != Verdict::Prune) prefetch_.Ask(full);
      decided.push_back({std::move(full), std::move(entryRel), ignored, verdict});
    }
    for (size_t i = 0; i < entries.size(); ++i) {
      const auto& [name, info] = entries[i];
      const Decided& d = decided[i];
      if (d.verdict == Verdict::Prune) continue;
      if (d.verdict == Verdict::Keep) {
        QVX_TRY(Keep(name, d.full, rel, d.rel, info));
      }
      if (info.type == platform::FileType::Directory) {
        QVX_TRY(Folder(d.full, d.rel, d.ignored));
      }
    }
    return nullptr;
  }

  // Whether `folder`, at `rel` below the walk root, is the target directory.
  // The walk never passes through a link, so the folder's resolved path is the
  // root's followed by `rel`.
  bool IsProjectRoot(const std::string& folder, const std::string& rel) const {
    if (realRoot_.empty() || realTarget_.empty()) return folder == spec_.targetDir;
    return (rel.empty() ? realRoot_ : Join(realRoot_, rel)) == realTarget_;
  }

  bool IgnoredHere(const std::string& full, bool isDir) const {
    if (!spec_.ignore) return false;
    auto rel = Below(full, spec_.targetDir);
    return rel && spec_.ignore->Decide(*rel, isDir).value_or(false);
  }

  // The rules in their order; the first that applies decides. A skipped
  // folder is still walked, a pruned one is not.
  Verdict Decide(std::string_view name, const std::string& full, const std::string& rel, bool isDir, bool ignored,
                 bool projectRoot) const {
    // With upload globs only what they match is stored.
    if (!spec_.globs.empty()) {
      auto fromWork = Below(full, spec_.workDir);
      const std::string subject = fromWork ? *fromWork : rel;
      const bool matched = std::any_of(spec_.globs.begin(), spec_.globs.end(), [&](const std::string& glob) {
        auto m = support::GlobMatch(glob, subject, '/');
        return m.ok() && *m;
      });
      if (!matched) return Verdict::Skip;
    }
    // The archive being written, and the job file as given: the archive
    // carries the processed job file instead.
    if (full == spec_.archivePath) return Verdict::Skip;
    if (!spec_.jobFile.empty() && (full == spec_.jobFile || IsReal(rel, jobReal_))) return Verdict::Skip;
    if (OneOf(name, kJobFileNames)) return Verdict::Skip;
    if (isDir && OneOf(name, kPrunedFolders)) return Verdict::Prune;
    if (isDir && projectRoot && OneOf(name, kClientOutputFolders)) return Verdict::Prune;
    if (OneOf(name, kSkippedNames)) return Verdict::Skip;
    // Payloads and masked job-file copies of earlier runs (a run killed
    // outright leaves them).
    if (name.starts_with(kArchivePrefix) && Extension(name) == ".zip") return Verdict::Skip;
    if (yamlconfigmanager::IsMaskedCopyName(name)) return Verdict::Skip;
    if (ignored) return isDir ? Verdict::Prune : Verdict::Skip;
    return Verdict::Keep;
  }

  // True when the entry at `rel` below the root is the file whose resolved
  // path is `real`. The walk never passes through a link, so an entry's
  // resolved path is the root's followed by its relative path.
  bool IsReal(const std::string& rel, const std::string& real) const {
    return !real.empty() && !realRoot_.empty() && Join(realRoot_, rel) == real;
  }

  bool TargetIgnored(const std::string& real) const {
    if (!spec_.ignore || realTarget_.empty()) return false;
    auto rel = Below(real, realTarget_);
    return rel && spec_.ignore->Ignored(*rel, false);
  }

  support::error Keep(const std::string& name, const std::string& full, const std::string& relDir,
                      const std::string& rel, platform::FileInfo info) {
    if (info.type == platform::FileType::Symlink) {
      auto real = platform::RealPath(full);
      if (!real.ok()) {
        logger_.Warnf("Skipping %s: the symbolic link leads nowhere", full);
        return nullptr;
      }
      if (realRoot_.empty() || !Below(*real, realRoot_)) {
        logger_.Warnf("Skipping %s: the symbolic link leads outside %s", full, spec_.root);
        return nullptr;
      }
      QVX_TRY_ASSIGN(auto target, platform::Stat(full));
      if (target.type == platform::FileType::Directory) {
        logger_.Warnf("Skipping %s: symbolic links to folders are not followed", full);
        return nullptr;
      }
      if (target.type != platform::FileType::Regular) {
        logger_.Warnf("Skipping %s: not a regular file or folder", full);
        return nullptr;
      }
      if (!secretsReal_.empty() && *real == secretsReal_) return nullptr;
      if (!jobReal_.empty() && *real == jobReal_) return nullptr;
      // A link must not carry what the ignore file keeps out.
      if (TargetIgnored(*real)) return nullptr;
      info = target;
    } else if (info.type == platform::FileType::Other) {
      logger_.Warnf("Skipping %s: not a regular file or folder", full);
      return nullptr;
    } else if (info.type == platform::FileType::Regular && IsReal(rel, secretsReal_)) {
      return nullptr;  // the job's secrets never travel in the payload
    }
    WalkEntry entry;
    entry.fullPath = full;
    entry.relDir = relDir;
    entry.baseName = name;
    entry.isDir = info.type == platform::FileType::Directory;
    entry.info = info;
    return visit_(entry);
  }

  const WalkSpec& spec_;
  lumber::Logger& logger_;
  const std::function<support::error(const WalkEntry&)>& visit_;
  std::string realRoot_;
  std::string jobReal_;
  std::string secretsReal_;
  FolderPrefetch prefetch_;
  std::string realTarget_;
};

}  // namespace

std::string Join(const std::string& folder, std::string_view name) {
  std::string out = folder;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

support::error Walk(const WalkSpec& spec, lumber::Logger& logger,
                    const std::function<support::error(const WalkEntry&)>& visit) {
  return Walker(spec, logger, visit).Run();
}

}  // namespace quorvex::archivemanager
