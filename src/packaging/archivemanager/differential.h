// What a differential archive keeps while it is walked, and the record that
// ends a differential or forced full archive. The digest of the previous
// upload is not fetched yet, so every entry of a differential walk counts as
// changed and the walk falls back to a full archive.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "pipeline/core/archive_manager.h"

namespace quorvex::archivemanager {

// The record's entry name.
inline constexpr std::string_view kMetadataEntry = "quorvex__metadata__.json";

// Above this share of changed entries (in whole percent) a differential
// archive is abandoned for a full one.
inline constexpr int64_t kMaxChangedPercent = 75;

struct DifferentialWalk {
  std::set<std::string> seen;  // lookup paths of every entry considered
  int64_t considered = 0;
  int64_t unchanged = 0;

  // Counts one entry that passed the rules.
  void Consider(const std::string& lookupPath, bool isUnchanged);
  // More than the allowed share changed; a walk that considered nothing
  // counts as wholly changed.
  bool ChangeShareExceeded() const;
};

// The compact JSON record: the paths to delete (null when none) and false
// for a differential archive; an empty list and true for a forced full one.
std::string MetadataRecord(const DifferentialWalk& walk, core::DifferentialUploadType kind);

}  // namespace quorvex::archivemanager
