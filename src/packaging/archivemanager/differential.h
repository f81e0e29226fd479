// What a differential archive keeps while it is walked: the per-entry
// decision against the previous upload's digest, the counters of the
// change-share test, and the record that ends a differential or forced full
// archive with the paths the service must delete.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "packaging/archivemanager/digest.h"
#include "packaging/archivemanager/walk.h"
#include "packaging/archivemanager/zip_writer.h"
#include "pipeline/core/archive_manager.h"
#include "support/result.h"

namespace quorvex::archivemanager {

// The record's entry name.
inline constexpr std::string_view kMetadataEntry = "quorvex__metadata__.json";

// Above this share of changed entries (in whole percent) a differential
// archive is abandoned for a full one.
inline constexpr int64_t kMaxChangedPercent = 75;

struct DifferentialWalk {
  std::set<std::string> seen;  // lookup paths of every entry considered, and every name the archive holds
  int64_t considered = 0;
  int64_t unchanged = 0;

  // Counts one entry that reached the decision.
  void Consider(const std::string& lookupPath, bool isUnchanged);
  // More than the allowed share changed; a walk that considered nothing
  // counts as wholly changed.
  bool ChangeShareExceeded() const;
};

// XXH64 with seed 0 of the file's whole content, read in one streaming pass.
support::Result<uint64_t> GetDigest(const std::string& path);

// The per-entry decision of a differential walk: records the entry's lookup
// path as seen and writes the entry unless the digest shows it unchanged (a
// folder listed as a folder; a file listed as a file with the same hash and
// size). Returns whether it was unchanged. `header` is the entry's name and
// attributes in the archive, `level` its Deflate level.
support::Result<bool> AddFileToDifferentialUploadZip(const WalkEntry& entry, const DigestMap& digest,
                                                     const std::string& lookupPath, std::set<std::string>& seen,
                                                     ZipWriter& zip, const ZipEntryInfo& header, int level);

// Every path of `seen` and every folder above one.
std::set<std::string> AllFilesPathWithParents(const std::set<std::string>& seen);

// The path that removes `path` from the previous upload: its top-most folder
// that this upload does not hold, else the path itself.
std::string FindPathToDelete(const std::string& path, const std::set<std::string>& kept);

// The paths of the digest that this upload no longer holds, each once, in
// byte order: a whole folder where the folder went, a file where only it did.
std::vector<std::string> FilesToDelete(const DigestMap& digest, const std::set<std::string>& seen);

// The compact JSON record of an archive of `kind`: the deletion list (null
// when empty) and false for a differential archive; an empty list and true
// for a forced full one.
std::string CreateMetadataFile(const std::vector<std::string>& files, core::DifferentialUploadType kind);

// Writes the record as the entry quorvex__metadata__.json.
support::error CreateMetaDataFile(const DigestMap& digest, const std::set<std::string>& seen, ZipWriter& zip,
                                  core::DifferentialUploadType kind);

}  // namespace quorvex::archivemanager
