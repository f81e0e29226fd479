#include "foundation/fileutils/fileutils.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "foundation/downloads/sha256.h"
#include "platform/durable_file.h"
#include "platform/file_io.h"
#include "platform/file_names.h"
#include "platform/files.h"
#include "support/format.h"
#include "support/strings.h"
#include "support/utf8_path.h"

namespace quorvex::fileutils {

namespace fs = std::filesystem;

namespace {

constexpr fs::perms kFileMode =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;

support::error SysError(std::string_view op, const std::string& path) {
  return support::Errorf("%s %s: %s", std::string(op), path, std::generic_category().message(errno));
}

// Opens (creating or emptying) a file for writing; a new file gets `mode`,
// an existing one keeps its own. A link at the name is refused.
support::Result<platform::OutputFile> OpenForWrite(const std::string& path, fs::perms mode) {
  return platform::OutputFile::Open(path, static_cast<unsigned>(mode), platform::ExistingFile::ReplaceKeepMode);
}

// The lexically normal absolute form of a path.
fs::path Normal(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  if (ec) abs = p;
  return abs.lexically_normal();
}

// The normal form with links of the existing part resolved, so that a link
// inside the folder cannot point a removal outside it.
fs::path Resolved(const fs::path& p) {
  std::error_code ec;
  fs::path out = fs::weakly_canonical(Normal(p), ec);
  if (ec) return Normal(p);
  return out;
}

// Drops a trailing empty element ("a/b/" -> "a/b").
fs::path Trimmed(fs::path p) {
  if (!p.has_filename() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
  return p;
}

// Makes a folder with its missing parents, each new level at most 0755
// whatever the process umask allows.
support::error MakeFolders(const fs::path& folder) {
  return platform::MakeFolders(folder.string());
}

bool StrictlyInside(const fs::path& base, const fs::path& p) {
  const fs::path rel = p.lexically_relative(base);
  if (rel.empty() || rel == ".") return false;
  return *rel.begin() != "..";
}

}  // namespace

support::error CopyFile(const std::string& source, const std::string& destination, bool keepMode) {
  std::ifstream in(support::Utf8Path(source), std::ios::binary);
  if (!in) return SysError("open", source);
  QVX_TRY_ASSIGN(auto out, OpenForWrite(destination, kFileMode));
  support::error result;
  char buffer[64 * 1024];
  while (in && !result) {
    in.read(buffer, sizeof(buffer));
    const std::streamsize got = in.gcount();
    if (got > 0) result = out.Write(std::string_view(buffer, static_cast<size_t>(got)));
  }
  if (!result && in.bad()) {
    result = support::Errorf("copy %s to %s: %s", source, destination, std::generic_category().message(errno));
  }
  if (!result && keepMode) {
    // The mode of the file whose bytes were copied: a link's own bits are
    // rwx for everyone and would leave the copy writable by all. Set on the
    // open copy, never through its path.
    std::error_code ec;
    const auto status = fs::status(support::Utf8Path(source), ec);
    if (ec) {
      result = support::Errorf("stat %s: %s", source, ec.message());
    } else {
      result = out.SetMode(static_cast<unsigned>(status.permissions() & fs::perms::mask));
    }
  }
  if (auto err = out.Close(); err && !result) result = err;
  // The copy must survive a crash once this returns.
  if (!result) result = platform::SyncFile(destination);
  return result;
}

support::Result<bool> CheckIfExists(const std::string& path) {
  std::error_code ec;
  const auto status = fs::symlink_status(support::Utf8Path(path), ec);
  if (status.type() == fs::file_type::not_found) return false;
  if (ec) return support::Errorf("lstat %s: %s", path, ec.message());
  return true;
}

support::error CreateIfNotExists(const std::string& path, bool isFolder) {
  QVX_TRY_ASSIGN(const bool exists, CheckIfExists(path));
  if (exists) return nullptr;
  const fs::path target = support::Utf8Path(path);
  const fs::path folder = isFolder ? target : target.parent_path();
  if (!folder.empty()) {
    QVX_TRY(MakeFolders(folder));
  }
  if (isFolder) return nullptr;
  QVX_TRY_ASSIGN(auto out, OpenForWrite(path, kFileMode));
  return out.Close();
}

support::Result<std::string> JoinInside(const std::string& folder, std::string_view relative) {
  // Refused outright rather than resolved: a backslash is a separator on
  // Windows, a NUL cuts the name short at the system call, and a ".." that
  // happens to come back inside still says the name was built to climb.
  if (relative.find('\0') != std::string_view::npos) {
    return support::Errorf("path %q holds a NUL character; it must stay inside %q", std::string(relative), folder);
  }
  if (relative.find('\\') != std::string_view::npos) {
    return support::Errorf("path %q holds a backslash; it must stay inside %q", std::string(relative), folder);
  }
  for (const std::string& part : support::Split(relative, '/')) {
    if (part == "..") {
      return support::Errorf("path %q climbs out with \"..\"; it must stay inside %q", std::string(relative), folder);
    }
  }
  const fs::path rel = support::Utf8Path(relative);
  if (rel.is_absolute() || rel.has_root_name() || rel.has_root_directory()) {
    return support::Errorf("path %q is absolute; it must stay inside %q", std::string(relative), folder);
  }
  const fs::path base = Trimmed(support::Utf8Path(folder).lexically_normal());
  const fs::path joined = (base / rel).lexically_normal();
  const fs::path within = joined.lexically_relative(base);
  if (within.empty() || (!within.empty() && *within.begin() == "..")) {
    return support::Errorf("path %q escapes the folder %q", std::string(relative), folder);
  }
  return Trimmed(joined).string();
}

namespace {

// The longest extension a shortened name keeps: anything longer is part of
// the name rather than its type.
constexpr size_t kMaxKeptExtension = 32;
// Hex digits of the whole element's digest in a shortened name.
constexpr size_t kDigestDigits = 16;

// An element too long for a file name, shortened to kMaxNameBytes: its start,
// "~", a digest of the whole element, and its extension.
std::string Shortened(std::string_view element) {
  std::string_view ext;
  if (const size_t dot = element.rfind('.');
      dot != std::string_view::npos && dot > 0 && element.size() - dot <= kMaxKeptExtension) {
    ext = element.substr(dot);
  }
  downloads::Sha256 digest;
  digest.Update(element);
  const std::string mark = "~" + digest.HexDigest().substr(0, kDigestDigits);
  const std::string_view stem = element.substr(0, element.size() - ext.size());
  const size_t room = kMaxNameBytes - mark.size() - ext.size();
  return std::string(support::Utf8Prefix(stem, room)) + mark + std::string(ext);
}

}  // namespace

support::Result<std::string> NameFromService(std::string_view name) {
  const std::string clean = support::ReplaceControlCharacters(name, '-');
  std::vector<std::string> elements = support::Split(clean, '/');
  for (std::string& element : elements) {
    if (element.empty() || element == "." || element == "..") continue;
    if (element.size() > kMaxNameBytes) element = Shortened(element);
    if (const std::string_view why = platform::UnkeptFileName(element); !why.empty()) {
      return support::Errorf("the name %q holds %q, which this system would not keep as a file name (%s)", clean,
                             element, std::string(why));
    }
  }
  return support::Join(elements, "/");
}

std::string StagingPrefix(std::string_view fileName, std::string_view tag) {
  return "." + std::string(support::Utf8Prefix(fileName, kMaxStagedNameBytes)) + std::string(tag);
}

support::error CheckRemovable(const std::string& projectRoot, const std::string& targetDir, const std::string& path) {
  const fs::path p = Trimmed(Resolved(support::Utf8Path(path)));
  const fs::path root = Trimmed(Resolved(support::Utf8Path(projectRoot)));
  const fs::path target = Trimmed(Resolved(support::Utf8Path(targetDir)));
  if (p == root) return support::Errorf("refusing to remove %q: it is the project root", path);
  if (p == target) return support::Errorf("refusing to remove %q: it is the target directory", path);
  if (!StrictlyInside(target, p)) {
    return support::Errorf("refusing to remove %q: it is outside the target directory %q", path, targetDir);
  }
  return nullptr;
}

support::error WriteFileReplacing(const std::string& path, std::string_view content, unsigned mode) {
  const fs::path target = support::Utf8Path(path);
  const std::string folder = target.has_parent_path() ? target.parent_path().string() : ".";
  QVX_TRY_ASSIGN(platform::DurableFile file,
                 platform::DurableFile::CreateUnique(folder, StagingPrefix(target.filename().string(), "."), mode));
  support::error err = file.Write(content);
  if (!err) err = file.SyncAndClose();
  if (!err) err = platform::ReplaceFile(file.path(), path);
  if (err) file.Remove();
  return err;
}

support::Result<std::string> ResolveInside(const std::string& folder, std::string_view relative) {
  QVX_TRY_ASSIGN(std::string joined, JoinInside(folder, relative));
  if (auto err = CheckResolvedInside(folder, joined)) {
    return support::Errorf("path %q leads out of %q through a link", std::string(relative), folder);
  }
  return joined;
}

support::error CheckResolvedInside(const std::string& folder, const std::string& path) {
  const fs::path base = Trimmed(Resolved(support::Utf8Path(folder)));
  const fs::path resolved = Trimmed(Resolved(support::Utf8Path(path)));
  const fs::path rel = resolved.lexically_relative(base);
  if (!rel.empty() && *rel.begin() != "..") return nullptr;
  return support::Errorf("%q lies outside %q once its links are followed", path, folder);
}

}  // namespace quorvex::fileutils
