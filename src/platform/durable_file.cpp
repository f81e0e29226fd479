// The parts of DurableFile that do not depend on the operating system; the
// rest is in durable_file_posix.cpp and durable_file_windows.cpp.
#include "platform/durable_file.h"

#include <utility>

namespace quorvex::platform {

DurableFile::DurableFile(DurableFile&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, -1)) {}

DurableFile::~DurableFile() {
  Close();
}

}  // namespace quorvex::platform
