#ifdef _WIN32

#include <io.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <system_error>

#include "platform/files.h"
#include "platform/system.h"
#include "platform/temp_folder.h"
#include "platform/win_util_windows.h"
#include "support/format.h"

namespace quorvex::platform {

using detail::SystemErrorText;
using detail::Widen;

support::error SyncFile(const std::string& path) {
  HANDLE file = ::CreateFileW(Widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return support::Errorf("sync %s: %s", path, SystemErrorText(::GetLastError()));
  const BOOL ok = ::FlushFileBuffers(file);
  const DWORD code = ::GetLastError();
  ::CloseHandle(file);
  if (!ok) return support::Errorf("sync %s: %s", path, SystemErrorText(code));
  return nullptr;
}

support::error ReplaceFile(const std::string& source, const std::string& target) {
  const std::wstring wsource = Widen(source), wtarget = Widen(target);
  auto failed = [&](DWORD code) {
    return support::Errorf("cannot replace %s with %s: %s", target, source, SystemErrorText(code));
  };
  if (::MoveFileExW(wsource.c_str(), wtarget.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return nullptr;
  }
  DWORD code = ::GetLastError();
  const DWORD attributes = ::GetFileAttributesW(wtarget.c_str());
  if ((code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) || attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return failed(code);
  }
  // A running executable cannot be overwritten, but it can be renamed: move
  // it aside as ".<name>.old", move the new file in, and put the old one back
  // should that fail. An old copy left by the last replacement goes first;
  // one that still runs keeps its place and this one takes a fresh name.
  const std::filesystem::path targetPath(wtarget);
  std::wstring aside = (targetPath.parent_path() / (L"." + targetPath.filename().wstring() + L".old")).wstring();
  ::SetFileAttributesW(aside.c_str(), FILE_ATTRIBUTE_NORMAL);
  if (!::DeleteFileW(aside.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND) {
    aside += L"-" + std::to_wstring(std::chrono::steady_clock::now().time_since_epoch().count());
  }
  if (!::MoveFileExW(wtarget.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH)) return failed(::GetLastError());
  if (!::MoveFileExW(wsource.c_str(), wtarget.c_str(), MOVEFILE_WRITE_THROUGH)) {
    code = ::GetLastError();
    ::MoveFileExW(aside.c_str(), wtarget.c_str(), MOVEFILE_WRITE_THROUGH);
    return failed(code);
  }
  // The old image may still be running, and a running image cannot be
  // deleted: it stays hidden until the next replacement removes it.
  if (!::DeleteFileW(aside.c_str())) ::SetFileAttributesW(aside.c_str(), FILE_ATTRIBUTE_HIDDEN);
  return nullptr;
}

support::error MakeFolders(const std::string& path) {
  // A new folder inherits the protection of the folder it is made in.
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(Widen(path)), ec);
  if (ec) return support::Errorf("mkdir %s: %s", path, ec.message());
  return nullptr;
}

bool IsTerminal(int fd) {
  return fd >= 0 && ::_isatty(fd) != 0;
}

bool EnableAnsiColors(int fd) {
  if (!IsTerminal(fd)) return false;
  HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  DWORD mode = 0;
  if (h == INVALID_HANDLE_VALUE || !::GetConsoleMode(h, &mode)) return false;
  if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
  return ::SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

auto TempFolder::Make(std::string_view prefix, std::string_view parent) -> support::Result<TempFolder> {
  std::string base = parent.empty() ? platform::SystemTempDir() : std::string(parent);
  if (prefix.find_first_of("/\\") != std::string_view::npos) {
    return support::Errorf("temporary folder prefix %q must not hold a slash", std::string(prefix));
  }
  std::random_device random;  // backed by the system's cryptographic generator
  static constexpr char kDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  DWORD code = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name(prefix);
    for (int i = 0; i < 10; ++i) name += kDigits[random() % (sizeof kDigits - 1)];
    std::string path = base;
    if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
    path += name;
    // The user's temporary folder is private to the user already; a new
    // folder inherits that protection.
    if (::CreateDirectoryW(Widen(path).c_str(), nullptr)) return TempFolder(path);
    code = ::GetLastError();
    if (code != ERROR_ALREADY_EXISTS) break;
  }
  return support::Errorf("cannot make a temporary folder in %s: %s", base, SystemErrorText(code));
}

void TempFolder::Remove() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::path(Widen(path_)), ec);
  path_.clear();
}

}  // namespace quorvex::platform

#endif  // _WIN32
