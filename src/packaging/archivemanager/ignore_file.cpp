/*
 * Picks the archive's ignore file: ChooseIgnoreFile tries each of kIgnoreFileNames in order under
 * the target directory and parses the first one whose text ReadText can read.
 */
#include "packaging/archivemanager/ignore_file.h"

#include <optional>

#include "platform/file_io.h"

namespace quorvex::archivemanager {

namespace {

// The whole text of a regular file, or nothing when it cannot be read.
std::optional<std::string> ReadText(const std::string& path) {
  auto file = platform::InputFile::Open(path);
  if (!file.ok()) return std::nullopt;
  auto info = file->Info();
  // Folders and other non-regular entries count as unreadable, so the search moves on to the next
  // name.
  if (!info.ok() || info->type != platform::FileType::Regular) return std::nullopt;
  std::string text(static_cast<size_t>(info->size), '\0');
  auto got = file->ReadAt(0, text.data(), text.size());
  if (!got.ok()) return std::nullopt;
  // Trims the buffer to the bytes ReadAt actually returned.
  text.resize(*got);
  return text;
}

}  // namespace

IgnoreFile ChooseIgnoreFile(const std::string& targetDir) {
  for (std::string_view name : kIgnoreFileNames) {
    std::string path = targetDir;
    // Adds one "/" unless one is already there; an empty targetDir gives "/.quorvexignore".
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
    if (auto text = ReadText(path)) return IgnoreFile{path, support::IgnoreRules::Parse(*text)};
  }
  // None readable: an empty path and default-constructed rules.
  return {};
}

}  // namespace quorvex::archivemanager
