/*
 * Reads whole regular files, digests their bytes for the builder's change check, and decodes the
 * data file as JSON.
 */
#include <cstdio>

#include "packaging/datajsonmanager/datajsonmanager.h"
#include "packaging/datajsonmanager/file_bytes.h"
#include "platform/file_io.h"
#include "platform/file_tree.h"
#include "support/format.h"

namespace quorvex::datajsonmanager {

support::Result<std::string> ReadFileBytes(const std::string& path) {
  QVX_TRY_ASSIGN(auto file, platform::InputFile::Open(path));
  QVX_TRY_ASSIGN(auto info, file.Info());
  if (info.type != platform::FileType::Regular) return support::Errorf("read %s: not a regular file", path);
  // The buffer is sized from the file's reported size and cut to what ReadAt returned, so a file
  // shorter than reported yields only the bytes actually read.
  std::string bytes(static_cast<size_t>(info.size), '\0');
  QVX_TRY_ASSIGN(size_t got, file.ReadAt(0, bytes.data(), bytes.size()));
  bytes.resize(got);
  return bytes;
}

std::string Digest(std::string_view bytes) {
  uint64_t hash = 14695981039346656037ULL;
  for (char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ULL;
  }
  // Sixteen hex digits plus the terminating NUL.
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(hash));
  return buf;
}

support::Result<support::JsonData> readDataJSONFile(const std::string& path) {
  // A folder at the path is no data file either.
  auto info = platform::Stat(path);
  // Any Stat failure, not only a missing path, is reported as the file not existing.
  if (!info.ok() || info->type != platform::FileType::Regular) {
    return support::Errorf("data json file with path %s does not exist", path);
  }
  QVX_TRY_ASSIGN(auto bytes, ReadFileBytes(path));
  return support::ParseJsonData(bytes);
}

}  // namespace quorvex::datajsonmanager
