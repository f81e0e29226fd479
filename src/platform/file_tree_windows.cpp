/*
 * Gives the same file and folder answers on Windows through the Win32 API, converting between the
 * program's narrow strings and wide ones with Widen and Narrow. FromAttributes turns both listing
 * data and handle information into a FileInfo. Windows has no POSIX mode, so it sets 0755 or 0644
 * and removes the write bits for read-only entries. Lstat and the listings read FindFirstFile
 * data, where a reparse point tagged as a symbolic link or a junction becomes a Symlink. Stat and
 * RealPath open the file itself and so follow links. Paths handed back pass through SlashPath,
 * which gives forward slashes.
 */
#ifdef _WIN32

#include <algorithm>
#include <vector>

#include "platform/file_tree.h"
#include "platform/win_util_windows.h"
#include "support/format.h"

namespace quorvex::platform {

using detail::Narrow;
using detail::SystemErrorText;
using detail::Widen;

namespace {

FileInfo FromAttributes(DWORD attributes, DWORD sizeHigh, DWORD sizeLow, const FILETIME& written) {
  FileInfo info;
  const bool dir = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info.type = dir ? FileType::Directory : FileType::Regular;
  // The size is built from its two 32-bit halves: high 1 and low 16 give 4294967312.
  info.size = dir ? 0 : (static_cast<uint64_t>(sizeHigh) << 32) | sizeLow;
  info.mode = dir ? 0755 : 0644;
  // Clearing 0222 removes every write bit, so a read-only file reads 0444 and a read-only folder
  // reads 0555.
  if (attributes & FILE_ATTRIBUTE_READONLY) info.mode &= ~0222u;
  info.mtime = detail::UnixSeconds(written);
  return info;
}

// Symbolic links and junctions count as links; other reparse points (cloud
// placeholders, deduplicated files) are ordinary files and folders.
bool IsLinkTag(DWORD tag) {
  return tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT;
}

// What a folder listing says of an entry, links as links.
FileInfo FromFindData(const WIN32_FIND_DATAW& data) {
  FileInfo info = FromAttributes(data.dwFileAttributes, data.nFileSizeHigh, data.nFileSizeLow, data.ftLastWriteTime);
  // For a reparse point, the find data carries its tag in dwReserved0.
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsLinkTag(data.dwReserved0)) {
    info.type = FileType::Symlink;
    info.size = 0;
  }
  return info;
}

// Calls `each(entry)` for every entry of `path` but "." and "..".
template <class Each>
support::error EachEntry(const std::string& path, Each each) {
  std::wstring pattern = Widen(path);
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW data{};
  // FindExInfoBasic skips the short 8.3 names, and FIND_FIRST_EX_LARGE_FETCH asks for larger
  // batches per call.
  HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) return detail::PathFailure("open", path, ::GetLastError());
  do {
    std::wstring_view name(data.cFileName);
    if (name == L"." || name == L"..") continue;
    // The callback returns nothing, so unlike the POSIX listing no entry can end the walk early.
    each(data);
  } while (::FindNextFileW(find, &data));
  // The last error is read before FindClose, which could overwrite it. A normal end of the listing
  // leaves ERROR_NO_MORE_FILES.
  const DWORD code = ::GetLastError();
  ::FindClose(find);
  if (code != ERROR_NO_MORE_FILES) return detail::PathFailure("readdirent", path, code);
  return nullptr;
}

}  // namespace

support::Result<FileInfo> Lstat(const std::string& path) {
  WIN32_FIND_DATAW data{};
  // FindFirstFileW on the path itself describes the entry without following a link.
  HANDLE find = ::FindFirstFileW(Widen(path).c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return detail::PathFailure("lstat", path, ::GetLastError());
  ::FindClose(find);
  return FromFindData(data);
}

support::Result<FileInfo> Stat(const std::string& path) {
  // FILE_FLAG_BACKUP_SEMANTICS lets a folder be opened as well as a file. Opening follows links,
  // so the result describes the target.
  detail::Handle file(::CreateFileW(Widen(path).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return detail::PathFailure("stat", path, ::GetLastError());
  BY_HANDLE_FILE_INFORMATION data{};
  if (!::GetFileInformationByHandle(file.get(), &data)) return detail::PathFailure("stat", path, ::GetLastError());
  return FromAttributes(data.dwFileAttributes, data.nFileSizeHigh, data.nFileSizeLow, data.ftLastWriteTime);
}

support::Result<std::vector<std::string>> ListDirectory(const std::string& path) {
  std::vector<std::string> names;
  if (auto err = EachEntry(path, [&](const WIN32_FIND_DATAW& data) { names.push_back(Narrow(data.cFileName)); })) {
    return err;
  }
  return names;
}

support::Result<std::vector<NamedFileInfo>> ListDirectoryInfo(const std::string& path) {
  std::vector<NamedFileInfo> entries;
  // The listing holds what Lstat would find for each entry.
  if (auto err = EachEntry(path, [&](const WIN32_FIND_DATAW& data) {
        entries.push_back({Narrow(data.cFileName), FromFindData(data)});
      })) {
    return err;
  }
  return entries;
}

support::Result<std::string> RealPath(const std::string& path) {
  detail::Handle file(::CreateFileW(Widen(path).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return detail::PathFailure("realpath", path, ::GetLastError());
  // The buffer starts at MAX_PATH. When it is too small, the call returns the size it needs, and
  // the loop grows the buffer to that size and tries again.
  std::vector<wchar_t> buf(MAX_PATH);
  while (true) {
    DWORD n = ::GetFinalPathNameByHandleW(file.get(), buf.data(), static_cast<DWORD>(buf.size()),
                                          FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return detail::PathFailure("realpath", path, ::GetLastError());
    // On success the call returns the length without the terminator, so a length below the buffer
    // size means the whole path fit.
    if (n < buf.size()) {
      std::wstring resolved(buf.data(), n);
      // The long-path prefix is stripped: \\?\UNC\server\share becomes \\server\share, and
      // \\?\C:\x becomes C:\x.
      if (resolved.rfind(L"\\\\?\\UNC\\", 0) == 0) {
        resolved = L"\\\\" + resolved.substr(8);
      } else if (resolved.rfind(L"\\\\?\\", 0) == 0) {
        resolved = resolved.substr(4);
      }
      return SlashPath(Narrow(resolved));
    }
    buf.resize(n + 1);
  }
}

support::Result<std::string> AbsolutePath(const std::string& path) {
  const std::wstring wide = Widen(path.empty() ? "." : path);
  // A first call with no buffer returns the length needed, terminator included. The second call
  // fills the buffer and returns the length without the terminator.
  DWORD n = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n == 0) return detail::PathFailure("abs", path, ::GetLastError());
  std::vector<wchar_t> buf(n + 1);
  n = ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(buf.size()), buf.data(), nullptr);
  if (n == 0) return detail::PathFailure("abs", path, ::GetLastError());
  std::string clean = SlashPath(Narrow(std::wstring_view(buf.data(), n)));
  // "C:/" keeps its slash; any other folder loses a trailing one.
  while (clean.size() > 3 && clean.back() == '/') clean.pop_back();
  return clean;
}

std::string SlashPath(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

support::error RemoveFile(const std::string& path) {
  // DeleteFileW removes files only, so a folder fails here.
  if (!::DeleteFileW(Widen(path).c_str())) return detail::PathFailure("remove", path, ::GetLastError());
  return nullptr;
}

}  // namespace quorvex::platform

#endif  // _WIN32
