/*
 * Unpacks a zip archive into a folder in two passes over its entries. The first pass maps each
 * entry name to a destination with fileutils::JoinInside and classifies it as file, folder or
 * link. It also reads and checks every link's target, and it stops at the first entry that fails,
 * so a refused archive writes nothing. The second pass follows that plan in archive order: it
 * creates folders and streams files under one shared byte budget, and link entries are planned but
 * never created.
 */
#include "discovery/frameworks/java/archive.h"

#include <zip.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "foundation/fileutils/fileutils.h"
#include "platform/file.h"
#include "support/format.h"
#include "support/utf8_path.h"

namespace quorvex::java {
namespace {

// The unix file-type bits of an entry's external attributes.
constexpr zip_uint32_t kTypeMask = 0170000;
constexpr zip_uint32_t kLink = 0120000;
constexpr zip_uint32_t kFolder = 0040000;
// A runner archive unpacks to a few megabytes; this bounds a broken one.
constexpr zip_uint64_t kMaxUnpackedBytes = zip_uint64_t{4} << 30;
// This caps a link target's length as ReadEntry counts it: a 4096-byte target passes and a
// 4097-byte one fails.
constexpr zip_uint64_t kMaxLinkBytes = 4096;

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct EntryCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using Zip = std::unique_ptr<zip_t, ZipCloser>;
using Entry = std::unique_ptr<zip_file_t, EntryCloser>;

enum class Kind { File, Folder, Link };

struct Planned {
  zip_uint64_t index;
  Kind kind;
  std::string path;  // inside the folder
};

// Unix-made entries keep st_mode in the upper 16 bits of the external attributes, so 0120777 << 16
// masks to 0120000, a link. A unix entry of another type, an entry from another system, or one
// whose attributes cannot be read is judged by its name instead, and a trailing '/' makes it a
// folder.
Kind KindOf(zip_t* zip, zip_uint64_t index, const std::string& name) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(zip, index, 0, &system, &attributes) == 0 && system == ZIP_OPSYS_UNIX) {
    const zip_uint32_t type = (attributes >> 16) & kTypeMask;
    if (type == kLink) return Kind::Link;
    if (type == kFolder) return Kind::Folder;
  }
  return name.ends_with('/') ? Kind::Folder : Kind::File;
}

// The whole entry is read into memory in 32 KiB chunks. It fails as soon as the data held passes
// `limit`, so an oversized entry costs at most one chunk beyond it.
support::Result<std::string> ReadEntry(zip_t* zip, zip_uint64_t index, zip_uint64_t limit) {
  Entry entry(zip_fopen_index(zip, index, 0));
  if (!entry) return support::New(std::string("zip: ") + zip_strerror(zip));
  std::string data;
  char buf[1 << 15];
  for (;;) {
    const zip_int64_t got = zip_fread(entry.get(), buf, sizeof buf);
    if (got < 0) return support::New(std::string("zip: ") + zip_file_strerror(entry.get()));
    if (got == 0) return data;
    data.append(buf, static_cast<size_t>(got));
    if (data.size() > limit) return support::New("zip: an entry is larger than it may be");
  }
}

// Whether a link at `entry` (a name inside the archive) pointing to `target`
// stays inside the folder it is unpacked into.
bool LinkStaysInside(const std::string& entry, const std::string& target) {
  const std::filesystem::path to = support::Utf8Path(target);
  // Absolute and rooted targets are refused outright. The raw leading-'/' test also catches
  // targets that std::filesystem does not count as absolute on every platform.
  if (target.empty() || to.is_absolute() || to.has_root_name() || target.starts_with('/')) return false;
  // A relative target resolves against the link's own folder. For the entry "a/b/l", the target
  // "../../x" normalizes to "x" and is kept, while "../../../x" gives "../x" and is refused.
  const std::filesystem::path resolved = (support::Utf8Path(entry).parent_path() / to).lexically_normal();
  return !resolved.empty() && *resolved.begin() != "..";
}

// `budget` is shared by every file of one Unarchive call and shrinks by each chunk written. A
// chunk larger than what remains fails the whole unpack, which keeps the total within
// kMaxUnpackedBytes.
support::error WriteEntry(zip_t* zip, const Planned& item, zip_uint64_t& budget) {
  QVX_TRY(fileutils::CreateIfNotExists(support::Utf8Path(item.path).parent_path().string(), true));
  QVX_TRY_ASSIGN(platform::File out, platform::File::Open(item.path, platform::File::Access::Create, 0644));
  Entry entry(zip_fopen_index(zip, item.index, 0));
  if (!entry) return support::New(std::string("zip: ") + zip_strerror(zip));
  char buf[1 << 16];
  for (;;) {
    const zip_int64_t got = zip_fread(entry.get(), buf, sizeof buf);
    if (got < 0) return support::New(std::string("zip: ") + zip_file_strerror(entry.get()));
    if (got == 0) return nullptr;
    if (static_cast<zip_uint64_t>(got) > budget) return support::New("zip: the archive unpacks to more than it may");
    budget -= static_cast<zip_uint64_t>(got);
    QVX_TRY(out.Write(std::string_view(buf, static_cast<size_t>(got))));
  }
}

}  // namespace

support::error Unarchive(const std::string& archive, const std::string& folder) {
  int code = 0;
  Zip zip(zip_open(archive.c_str(), ZIP_RDONLY, &code));
  // zip_open reports failure only as an integer code. That code becomes text through a temporary
  // zip_error_t, which must be finalized after use.
  if (!zip) {
    zip_error_t err;
    zip_error_init_with_code(&err, code);
    support::error out = support::New(std::string("zip: ") + zip_error_strerror(&err));
    zip_error_fini(&err);
    return out;
  }
  const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  std::vector<Planned> plan;
  // A negative count from libzip is treated as an empty archive.
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count < 0 ? 0 : count); ++i) {
    const char* raw = zip_get_name(zip.get(), i, 0);
    if (!raw) return support::New(std::string("zip: ") + zip_strerror(zip.get()));
    const std::string name(raw);
    auto path = fileutils::JoinInside(folder, name);
    if (!path.ok()) return support::Errorf("zip: the entry %q would leave the folder: %v", name, path.err());
    const Kind kind = KindOf(zip.get(), i, name);
    // Links are checked during planning, so a link that escapes the folder refuses the archive
    // before any write.
    if (kind == Kind::Link) {
      QVX_TRY_ASSIGN(std::string target, ReadEntry(zip.get(), i, kMaxLinkBytes));
      if (!LinkStaysInside(name, target)) return support::Errorf("zip: the link %q points out of the folder", name);
    }
    plan.push_back({i, kind, std::move(*path)});
  }
  zip_uint64_t budget = kMaxUnpackedBytes;
  // Link items match neither branch, so nothing is created for them.
  for (const Planned& item : plan) {
    if (item.kind == Kind::Folder) {
      QVX_TRY(fileutils::CreateIfNotExists(item.path, true));
    } else if (item.kind == Kind::File) {
      QVX_TRY(WriteEntry(zip.get(), item, budget));
    }
  }
  return nullptr;
}

}  // namespace quorvex::java
