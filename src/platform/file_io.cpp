// The OS-independent half of file_io.h: moving and destroying the owners.
// Opening, reading, writing and closing live in file_io_posix.cpp and
// file_io_windows.cpp.
#include "platform/file_io.h"

#include <utility>

namespace quorvex::platform {

InputFile::InputFile(InputFile&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, -1)) {}

InputFile::~InputFile() {
  Close();
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, -1)) {}

OutputFile::~OutputFile() {
  (void)Close();
}

}  // namespace quorvex::platform
