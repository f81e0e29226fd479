/*
 * Implements File on Windows over a HANDLE kept as an integer in handle_, with kNone marking a
 * closed file. Open sends writing and appending to detail::OpenForWrite. For reading it uses
 * CreateFileW, sharing read, write and delete access so that others may still use or remove the
 * file. Read, Write and Size each refuse a closed file with an error that names path_. Each system
 * call is capped at 1 GiB, because these calls take a 32-bit count.
 */
#ifdef _WIN32

#include "platform/file.h"
#include "platform/win_util_windows.h"
#include "support/format.h"

namespace quorvex::platform {

support::Result<File> File::Open(const std::string& path, Access access, unsigned mode) {
  if (access != Access::Read) {
    // A file written is written the way every file is: never through a link
    // at its name, only a file on disk, a new owner-only one private from the start.
    std::string error;
    const bool append = access == Access::Append;
    detail::Handle h = detail::OpenForWrite(
        path, mode, append ? detail::WriteOpen::Append : detail::WriteOpen::ReplaceKeepMode, error, !append);
    if (!h.valid()) return support::New(error);
    return File(path, reinterpret_cast<intptr_t>(h.Release()));
  }
  // Handles are not inheritable unless asked for, so no started program gets one.
  HANDLE h =
      ::CreateFileW(detail::Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return detail::PathFailure("open", path, ::GetLastError());
  return File(path, reinterpret_cast<intptr_t>(h));
}

void File::Close() {
  // handle_ is reset after closing, so a second Close, or a later Read, Write or Size, sees a
  // closed file.
  if (handle_ != kNone) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = kNone;
}

support::error File::Write(std::string_view data) {
  if (handle_ == kNone) return support::Errorf("write %s: file is closed", path_);
  while (!data.empty()) {
    // A chunk is at most 0x40000000 bytes, which fits a DWORD, so a 3 GiB string goes out in at
    // least three calls.
    const DWORD chunk = data.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(data.size());
    DWORD written = 0;
    if (!::WriteFile(reinterpret_cast<HANDLE>(handle_), data.data(), chunk, &written, nullptr)) {
      return detail::PathFailure("write", path_, ::GetLastError());
    }
    // WriteFile may write fewer bytes than asked. Only what was written is dropped, and the loop
    // sends the rest.
    data.remove_prefix(written);
  }
  return nullptr;
}

support::Result<size_t> File::Read(std::span<char> buffer) {
  if (handle_ == kNone) return support::Errorf("read %s: file is closed", path_);
  // A larger buffer is only partly filled; the caller reads again for the remainder.
  const DWORD chunk = buffer.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(buffer.size());
  DWORD got = 0;
  if (!::ReadFile(reinterpret_cast<HANDLE>(handle_), buffer.data(), chunk, &got, nullptr)) {
    const DWORD code = ::GetLastError();
    // End of file and a closed pipe both come back as 0 bytes, the end-of-data signal, rather than
    // as an error.
    if (code == ERROR_HANDLE_EOF || code == ERROR_BROKEN_PIPE) return size_t{0};
    return detail::PathFailure("read", path_, code);
  }
  return static_cast<size_t>(got);
}

support::Result<uint64_t> File::Size() const {
  if (handle_ == kNone) return support::Errorf("stat %s: file is closed", path_);
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(reinterpret_cast<HANDLE>(handle_), &size)) {
    return detail::PathFailure("stat", path_, ::GetLastError());
  }
  return static_cast<uint64_t>(size.QuadPart);
}

}  // namespace quorvex::platform

#endif  // _WIN32
