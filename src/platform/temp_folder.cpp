// The parts of a temporary folder's ownership that every system shares; the
// making and the removal are system-specific.
#include "platform/temp_folder.h"

#include <utility>

namespace quorvex::platform {

TempFolder::TempFolder(TempFolder&& other) noexcept : path_(std::move(other.path_)) {
  other.path_.clear();
}

TempFolder::~TempFolder() {
  Remove();
}

std::string TempFolder::Release() {
  std::string p = std::move(path_);
  path_.clear();
  return p;
}

}  // namespace quorvex::platform
