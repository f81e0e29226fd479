/*
 * Decides entry by entry whether a differential archive must carry a file or folder, and builds
 * the record that ends the archive. Each entry's lookup path is added to a shared `seen` set as it
 * is considered. A file counts as unchanged only if its streamed XXH64 hash and its size match the
 * previous upload's digest. Once the walk ends, `seen` is checked against the digest to list the
 * paths the service must delete, and that list is written as the record's JSON.
 */
#include "packaging/archivemanager/differential.h"

#include <xxhash.h>

#include <memory>

#include "platform/file_io.h"
#include "support/json_codec.h"

namespace quorvex::archivemanager {

namespace {

// Lets the unique_ptr free the hash state on every return from GetDigest, early error returns
// included.
struct StateFree {
  void operator()(XXH64_state_t* state) const { XXH64_freeState(state); }
};

// The folders above `path`, nearest first: "a/b/c" gives "a/b", "a".
std::vector<std::string> Parents(const std::string& path) {
  std::vector<std::string> out;
  std::string dir = path;
  for (;;) {
    const size_t slash = dir.rfind('/');
    // Stopping at a slash in position 0 means "/a/b" yields only "/a", never an empty root.
    if (slash == std::string::npos || slash == 0) break;
    dir.resize(slash);
    out.push_back(dir);
  }
  return out;
}

}  // namespace

void DifferentialWalk::Consider(const std::string& lookupPath, bool isUnchanged) {
  seen.insert(lookupPath);
  ++considered;
  if (isUnchanged) ++unchanged;
}

bool DifferentialWalk::ChangeShareExceeded() const {
  // With nothing considered there is no share to compute, so the caller falls back to a full
  // archive.
  if (considered == 0) return true;
  // Integer percent: 3 changed of 4 gives 75, which is not above 75; 7 of 8 gives 87, which is.
  return (considered - unchanged) * 100 / considered > kMaxChangedPercent;
}

support::Result<uint64_t> GetDigest(const std::string& path) {
  QVX_TRY_ASSIGN(auto file, platform::InputFile::Open(path));
  std::unique_ptr<XXH64_state_t, StateFree> state(XXH64_createState());
  if (!state || XXH64_reset(state.get(), 0) == XXH_ERROR) return support::New("xxhash: cannot start a hash");
  std::vector<char> buf(256 * 1024);
  uint64_t offset = 0;
  for (;;) {
    QVX_TRY_ASSIGN(size_t got, file.ReadAt(offset, buf.data(), buf.size()));
    // A read of zero bytes marks the end of the file.
    if (got == 0) break;
    XXH64_update(state.get(), buf.data(), got);
    offset += got;
  }
  return static_cast<uint64_t>(XXH64_digest(state.get()));
}

support::Result<bool> AddFileToDifferentialUploadZip(const WalkEntry& entry, const DigestMap& digest,
                                                     const std::string& lookupPath, std::set<std::string>& seen,
                                                     ZipWriter& zip, const ZipEntryInfo& header, int level) {
  seen.insert(lookupPath);
  const auto found = digest.find(lookupPath);
  if (entry.isDir) {
    // A path that was a file before and is a folder now is written again.
    if (found != digest.end() && found->second.IsDir) return true;
    QVX_TRY(zip.AddDirectory(header));
    return false;
  }
  QVX_TRY_ASSIGN(uint64_t hash, GetDigest(entry.fullPath));
  if (found != digest.end() && !found->second.IsDir && found->second.Digest == hash &&
      found->second.Size == static_cast<int64_t>(entry.info.size)) {
    return true;
  }
  QVX_TRY(zip.AddFile(header, entry.fullPath, entry.info.size, level));
  return false;
}

std::set<std::string> AllFilesPathWithParents(const std::set<std::string>& seen) {
  std::set<std::string> out;
  for (const auto& path : seen) {
    out.insert(path);
    for (auto& parent : Parents(path)) out.insert(std::move(parent));
  }
  return out;
}

std::string FindPathToDelete(const std::string& path, const std::set<std::string>& kept) {
  const std::vector<std::string> parents = Parents(path);
  // Goes from the top-most folder down: for "a/b/c" with nothing under "a" kept, this returns "a".
  for (auto it = parents.rbegin(); it != parents.rend(); ++it) {
    if (!kept.contains(*it)) return *it;
  }
  return path;
}

std::vector<std::string> FilesToDelete(const DigestMap& digest, const std::set<std::string>& seen) {
  const std::set<std::string> kept = AllFilesPathWithParents(seen);
  std::set<std::string> gone;
  for (const auto& [path, record] : digest) {
    // `gone` is a set, so every file under one removed folder collapses into that folder's single
    // entry.
    if (!kept.contains(path)) gone.insert(FindPathToDelete(path, kept));
  }
  return {gone.begin(), gone.end()};
}

std::string CreateMetadataFile(const std::vector<std::string>& files, core::DifferentialUploadType kind) {
  if (kind == core::DifferentialUploadType::ForcedFull) return R"({"files":[],"fullUpload":true})";
  // An empty deletion list is written as null, not [].
  return std::string(R"({"files":)") + (files.empty() ? "null" : support::ToJson(files)) + R"(,"fullUpload":false})";
}

support::error CreateMetaDataFile(const DigestMap& digest, const std::set<std::string>& seen, ZipWriter& zip,
                                  core::DifferentialUploadType kind) {
  std::vector<std::string> files;
  if (kind == core::DifferentialUploadType::Differential) files = FilesToDelete(digest, seen);
  return zip.AddData({std::string(kMetadataEntry)}, CreateMetadataFile(files, kind));
}

}  // namespace quorvex::archivemanager
