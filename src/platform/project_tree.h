// Reading a project's folder tree quickly and without surprises, for walks
// that look inside many files: a folder is opened once and its entries are
// described and opened relative to it; an entry is described as itself (a
// link is a link, never what it leads to); a file is opened for reading
// without following a link at its name and without blocking on a FIFO or a
// device, and only a regular file is handed back.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace quorvex::platform {

enum class EntryType { Regular, Directory, Symlink, Other };

// An entry as the folder's listing describes it: its name and type, no
// size (that needs a look at each entry; a file opened for reading has it).
struct TreeEntry {
  std::string name;
  EntryType type = EntryType::Other;
};

// A regular file open for reading. Move-only; closed on destruction.
class TreeFile {
 public:
  TreeFile(TreeFile&& other) noexcept;
  TreeFile(const TreeFile&) = delete;
  TreeFile& operator=(const TreeFile&) = delete;
  ~TreeFile();

  // Reads up to buffer.size() bytes from the current position; 0 at the end.
  support::Result<size_t> Read(std::span<char> buffer);
  // Reads until `buffer` is full or the file ends; the number of bytes read.
  support::Result<size_t> ReadFull(std::span<char> buffer);
  uint64_t size() const { return size_; }

 private:
  friend class TreeFolder;
  TreeFile(intptr_t handle, uint64_t size) : handle_(handle), size_(size) {}
  intptr_t handle_ = -1;
  uint64_t size_ = 0;
};

// A folder open for listing and for opening what it holds. Move-only.
class TreeFolder {
 public:
  // Opens the folder at `path` (a link at `path` itself is followed: it is
  // where the walk starts).
  static support::Result<TreeFolder> Open(const std::string& path);

  TreeFolder(TreeFolder&& other) noexcept;
  TreeFolder(const TreeFolder&) = delete;
  TreeFolder& operator=(const TreeFolder&) = delete;
  ~TreeFolder();

  // The entries, "." and ".." left out, sorted by name, each described
  // without following a link, from the listing itself where the file system
  // gives the type there.
  support::Result<std::vector<TreeEntry>> List() const;
  // The sub-folder `name`; a link there is refused.
  support::Result<TreeFolder> OpenFolder(std::string_view name) const;
  // The file `name` for reading; a link, a FIFO, a device or a socket there is
  // refused without blocking.
  support::Result<TreeFile> OpenFile(std::string_view name) const;

  const std::string& path() const { return path_; }

 private:
  TreeFolder(std::string path, intptr_t handle) : path_(std::move(path)), handle_(handle) {}
  std::string path_;
  intptr_t handle_ = -1;
};

// How many threads the processors can run at once (at least 1).
unsigned ProcessorCount();

}  // namespace quorvex::platform
