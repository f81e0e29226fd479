/*
 * Reads a whole regular file on Windows. CreateFileW follows a link to its target and shares
 * access with other processes. The handle is refused unless it is a disk file, and folders are
 * told apart by their attributes. The 64-bit size is checked against the limit before reading,
 * then the file is read in 16 KiB chunks with the limit checked again as bytes arrive.
 */
#ifdef _WIN32

#include "platform/read_file.h"
#include "platform/win_util_windows.h"
#include "support/format.h"

namespace quorvex::platform {

using detail::Handle;
using detail::SystemErrorText;
using detail::Widen;

support::Result<std::string> ReadRegularFile(const std::string& path, size_t maxBytes) {
  // Backup semantics let a folder open too, so that it is told apart from a
  // file that cannot be read.
  Handle file(::CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) {
    const DWORD code = ::GetLastError();
    // A missing folder in the path also counts as nothing at the path, as ENOTDIR does on POSIX.
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
      return detail::ReadFailed(ReadFailure::NotFound, path, "no such file");
    }
    return detail::ReadFailed(ReadFailure::Unreadable, path,
                              support::Sprintf("cannot open: %s", SystemErrorText(code)));
  }
  // Pipes and character devices (CON, NUL, COM1) are not files to read whole.
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) {
    return detail::ReadFailed(ReadFailure::NotRegular, path, "not a regular file");
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.get(), &info)) {
    return detail::ReadFailed(ReadFailure::Unreadable, path,
                              support::Sprintf("cannot stat: %s", SystemErrorText(::GetLastError())));
  }
  // A folder handle, opened through backup semantics, passes the disk-type check above and is
  // caught only here.
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    return detail::ReadFailed(ReadFailure::Folder, path, "a folder");
  }
  const auto tooLarge = [&] {
    return detail::ReadFailed(ReadFailure::TooLarge, path,
                              support::Sprintf("larger than %d bytes", static_cast<int64_t>(maxBytes)));
  };
  // The two 32-bit halves of the size: high 1 and low 0 give 4294967296 bytes.
  const uint64_t size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > maxBytes) return tooLarge();
  std::string content;
  content.reserve(static_cast<size_t>(size));
  char buf[16384];
  while (true) {
    DWORD n = 0;
    // A synchronous read; success with 0 bytes marks the end of the file.
    if (!::ReadFile(file.get(), buf, sizeof buf, &n, nullptr)) {
      const DWORD code = ::GetLastError();
      return detail::ReadFailed(ReadFailure::Unreadable, path,
                                support::Sprintf("cannot read: %s", SystemErrorText(code)));
    }
    if (n == 0) break;
    // The file may have grown since its size was taken, so the limit holds for the bytes actually
    // read.
    if (content.size() + n > maxBytes) return tooLarge();
    content.append(buf, n);
  }
  return content;
}

}  // namespace quorvex::platform

#endif  // _WIN32
