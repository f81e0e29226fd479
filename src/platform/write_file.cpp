// A whole small file written through the platform's output file, so that it
// gets the same guards as every other write.
#include "platform/write_file.h"

#include "platform/file_io.h"

namespace quorvex::platform {

support::error WriteFileNoFollow(const std::string& path, std::string_view data, unsigned mode) {
  QVX_TRY_ASSIGN(auto file, OutputFile::Create(path, mode));
  QVX_TRY(file.Write(data));
  return file.Close();
}

}  // namespace quorvex::platform
