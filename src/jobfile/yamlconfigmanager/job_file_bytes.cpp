#include "jobfile/yamlconfigmanager/job_file_bytes.h"

#include <filesystem>

#include "platform/read_file.h"
#include "support/format.h"
#include "support/utf8_path.h"

namespace quorvex::yamlconfigmanager {

support::Result<std::string> ReadJobFileBytes(const std::string& path) {
  // The platform's bounded reader checks the type on the open file, so a
  // FIFO put in place between a check and the read cannot hang the load.
  auto bytes = platform::ReadRegularFile(path, static_cast<size_t>(kMaxJobFileBytes));
  if (bytes.ok()) return bytes;
  const auto* failure = support::As<platform::ReadFileError>(bytes.err());
  if (!failure) return bytes.err();
  switch (failure->kind) {
    case platform::ReadFailure::Folder: return support::Errorf("read %s: is a directory", path);
    case platform::ReadFailure::NotRegular: return support::Errorf("read %s: not a regular file", path);
    case platform::ReadFailure::TooLarge:
      return support::Errorf("read %s: the file is larger than %d MiB", path,
                             static_cast<int64_t>(kMaxJobFileBytes >> 20));
    default: return support::Errorf("open %s: %s", path, failure->reason);
  }
}

std::string DirectoryOf(const std::string& path) {
  std::string dir = support::Utf8Path(path).parent_path().string();
  return dir.empty() ? "." : dir;
}

}  // namespace quorvex::yamlconfigmanager
