// The parts of project_tree.h that do not depend on the operating system;
// the rest is in project_tree_posix.cpp and project_tree_windows.cpp.
#include "platform/project_tree.h"

#include <thread>
#include <utility>

namespace quorvex::platform {

TreeFile::TreeFile(TreeFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)), size_(other.size_) {}

support::Result<size_t> TreeFile::ReadFull(std::span<char> buffer) {
  size_t total = 0;
  while (total < buffer.size()) {
    QVX_TRY_ASSIGN(auto n, Read(buffer.subspan(total)));
    if (n == 0) break;
    total += n;
  }
  return total;
}

TreeFolder::TreeFolder(TreeFolder&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, -1)) {}

unsigned ProcessorCount() {
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

}  // namespace quorvex::platform
