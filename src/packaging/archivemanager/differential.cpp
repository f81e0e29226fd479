#include "packaging/archivemanager/differential.h"

namespace quorvex::archivemanager {

void DifferentialWalk::Consider(const std::string& lookupPath, bool isUnchanged) {
  seen.insert(lookupPath);
  ++considered;
  if (isUnchanged) ++unchanged;
}

bool DifferentialWalk::ChangeShareExceeded() const {
  if (considered == 0) return true;
  return (considered - unchanged) * 100 / considered > kMaxChangedPercent;
}

std::string MetadataRecord(const DifferentialWalk&, core::DifferentialUploadType kind) {
  if (kind == core::DifferentialUploadType::ForcedFull) return R"({"files":[],"fullUpload":true})";
  // Without the previous upload's digest no path is known to be gone.
  return R"({"files":null,"fullUpload":false})";
}

}  // namespace quorvex::archivemanager
