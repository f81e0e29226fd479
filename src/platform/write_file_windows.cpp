/*
 * On Windows, a path that is already a reparse point is refused; otherwise the file is created or
 * emptied, unshared, and written in one call, with the mode ignored.
 */
#ifdef _WIN32

#include "platform/win_util_windows.h"
#include "platform/write_file.h"
#include "support/format.h"

namespace quorvex::platform {

using detail::SystemErrorText;
using detail::Widen;

support::error WriteFileNoFollow(const std::string& path, std::string_view data, unsigned) {
  const std::wstring wide = Widen(path);
  DWORD attrs = ::GetFileAttributesW(wide.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return support::Errorf("open %s: a link", path);
  }
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link that appears after the attribute check as itself,
  // not its target.
  HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return support::Errorf("open %s: %s", path, SystemErrorText(::GetLastError()));
  DWORD written = 0;
  BOOL ok = data.empty() || ::WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
  // Read before CloseHandle, which may overwrite the last error.
  DWORD code = ::GetLastError();
  ::CloseHandle(h);
  if (!ok || written != data.size()) return support::Errorf("write %s: %s", path, SystemErrorText(code));
  return nullptr;
}

}  // namespace quorvex::platform

#endif  // _WIN32
