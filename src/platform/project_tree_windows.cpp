/*
 * Lists and opens a project tree on Windows by path alone: a TreeFolder carries its path and a
 * zero handle, and OpenFolder and OpenFile each join a name onto that path and check its
 * attributes before using it. List enumerates with FindFirstFileW and FindNextFileW, treats
 * reparse points as links ahead of folders, and sorts the names. OpenFile opens a reparse point
 * itself rather than its target, so a link is refused instead of followed. The handle and size it
 * gets go to a TreeFile, whose Read and destructor work on that handle.
 */
#ifdef _WIN32

#include <algorithm>
#include <utility>

#include "platform/project_tree.h"
#include "platform/win_util_windows.h"
#include "support/format.h"

namespace quorvex::platform {

using detail::Narrow;
using detail::SystemErrorText;
using detail::Widen;

namespace {

// A folder here is its path: Windows opens by path, and a reparse point
// (link or junction) at an entry's name is what the walk refuses.
std::string Join(const std::string& dir, std::string_view name) {
  // Either separator already at the end is kept, so "C:\\" and "a" give "C:\\a", while "src" and
  // "a" give "src/a"; an empty folder path gives the name alone.
  return dir.empty() || dir.back() == '/' || dir.back() == '\\' ? dir + std::string(name)
                                                                : dir + "/" + std::string(name);
}

}  // namespace

TreeFile::~TreeFile() {
  // -1 marks a TreeFile that holds no handle.
  if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

support::Result<size_t> TreeFile::Read(std::span<char> buffer) {
  DWORD got = 0;
  // ReadFile takes a DWORD count, so one call asks for at most 1 GiB; a larger buffer is filled
  // only in part, and the count returned says how much.
  DWORD want = static_cast<DWORD>(std::min<size_t>(buffer.size(), 1u << 30));
  if (!::ReadFile(reinterpret_cast<HANDLE>(handle_), buffer.data(), want, &got, nullptr)) {
    return detail::PathFailure("read", "file", ::GetLastError());
  }
  return static_cast<size_t>(got);
}

// Nothing to close: a folder holds only its path and a zero handle.
TreeFolder::~TreeFolder() = default;

support::Result<TreeFolder> TreeFolder::Open(const std::string& path) {
  DWORD attrs = ::GetFileAttributesW(Widen(path).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return detail::PathFailure("open", path, ::GetLastError());
  if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return support::Errorf("open %s: not a folder", path);
  // Unlike OpenFolder, this does not refuse a reparse point at the root itself.
  return TreeFolder(path, 0);
}

support::Result<std::vector<TreeEntry>> TreeFolder::List() const {
  WIN32_FIND_DATAW data;
  // The "*" pattern matches every entry of the folder.
  HANDLE find = ::FindFirstFileW(Widen(Join(path_, "*")).c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return detail::PathFailure("open", path_, ::GetLastError());
  std::vector<TreeEntry> entries;
  // FindFirstFileW has already filled `data` with the first entry, hence a loop that tests at its
  // end.
  do {
    std::string name = Narrow(data.cFileName);
    // In a do-while, continue jumps to the condition, so FindNextFileW still runs after a skipped
    // name.
    if (name == "." || name == "..") continue;
    TreeEntry e{name, EntryType::Other};
    // Tested before the folder bit, because a junction carries both, and it must show as a link
    // that is not walked.
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      e.type = EntryType::Symlink;
    } else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      e.type = EntryType::Directory;
    } else if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE)) {
      e.type = EntryType::Regular;
    }
    entries.push_back(std::move(e));
  } while (::FindNextFileW(find, &data));
  // Read straight after FindNextFileW fails, before FindClose can change the last error.
  DWORD code = ::GetLastError();
  ::FindClose(find);
  if (code != ERROR_NO_MORE_FILES) return detail::PathFailure("readdirent", path_, code);
  // Plain byte order of the UTF-8 names, so it is case-sensitive: "B" sorts before "a".
  std::sort(entries.begin(), entries.end(), [](const TreeEntry& a, const TreeEntry& b) { return a.name < b.name; });
  return entries;
}

support::Result<TreeFolder> TreeFolder::OpenFolder(std::string_view name) const {
  std::string path = Join(path_, name);
  DWORD attrs = ::GetFileAttributesW(Widen(path).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return detail::PathFailure("open", path, ::GetLastError());
  // Tested before the folder bit, since a junction or folder link is both a reparse point and a
  // folder.
  if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) return support::Errorf("open %s: a link", path);
  if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return support::Errorf("open %s: not a folder", path);
  return TreeFolder(path, 0);
}

support::Result<TreeFile> TreeFolder::OpenFile(std::string_view name) const {
  std::string path = Join(path_, name);
  // The share modes let other processes write, rename or delete the file while it is read.
  HANDLE h = ::CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return detail::PathFailure("open", path, ::GetLastError());
  BY_HANDLE_FILE_INFORMATION info;
  // A disk type rules out pipes and character devices; the attribute test refuses folders and the
  // reparse point opened in place of its target.
  if (!::GetFileInformationByHandle(h, &info) || ::GetFileType(h) != FILE_TYPE_DISK ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
    ::CloseHandle(h);
    return support::Errorf("open %s: not a regular file", path);
  }
  // For example, high 1 and low 16 give 4294967312 bytes.
  uint64_t size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return TreeFile(reinterpret_cast<intptr_t>(h), size);
}

}  // namespace quorvex::platform

#endif  // _WIN32
