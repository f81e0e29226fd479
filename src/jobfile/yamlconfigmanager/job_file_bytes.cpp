#include "jobfile/yamlconfigmanager/job_file_bytes.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "support/format.h"

namespace quorvex::yamlconfigmanager {

namespace fs = std::filesystem;

support::Result<std::string> ReadJobFileBytes(const std::string& path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (ec) return support::Errorf("open %s: %s", path, ec.message());
  if (fs::is_directory(status)) return support::Errorf("read %s: is a directory", path);
  if (!fs::is_regular_file(status)) return support::Errorf("read %s: not a regular file", path);
  const auto size = fs::file_size(path, ec);
  if (!ec && size > kMaxJobFileBytes) {
    return support::Errorf("read %s: the file is larger than %d MiB", path, kMaxJobFileBytes >> 20);
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return support::Errorf("open %s: %s", path, std::generic_category().message(errno));
  std::string bytes;
  char buffer[64 * 1024];
  while (in) {
    in.read(buffer, sizeof buffer);
    bytes.append(buffer, static_cast<size_t>(in.gcount()));
    if (bytes.size() > kMaxJobFileBytes) {
      return support::Errorf("read %s: the file is larger than %d MiB", path, kMaxJobFileBytes >> 20);
    }
  }
  if (in.bad()) return support::Errorf("read %s: %s", path, std::generic_category().message(errno));
  return bytes;
}

}  // namespace quorvex::yamlconfigmanager
