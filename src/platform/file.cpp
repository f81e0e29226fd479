// The parts of File that do not depend on the operating system; the rest is
// in file_posix.cpp and file_windows.cpp.
#include "platform/file.h"

#include <utility>

namespace quorvex::platform {

File::File(File&& other) noexcept : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, kNone)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    path_ = std::move(other.path_);
    handle_ = std::exchange(other.handle_, kNone);
  }
  return *this;
}

File::~File() {
  Close();
}

}  // namespace quorvex::platform
