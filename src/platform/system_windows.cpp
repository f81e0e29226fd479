#ifdef _WIN32

#include <stdlib.h>

#include <mutex>
#include <vector>

#include "platform/env_lock.h"
#include "platform/system.h"
#include "platform/win_util_windows.h"
#include "support/format.h"

namespace quorvex::platform {

using detail::Narrow;
using detail::Widen;

std::string OSName() {
  return "windows";
}

std::string ArchName() {
#if defined(_M_X64) || defined(__x86_64__)
  return "amd64";
#elif defined(_M_ARM64) || defined(__aarch64__)
  return "arm64";
#elif defined(_M_IX86) || defined(__i386__)
  return "386";
#else
  return "unknown";
#endif
}

support::Result<std::string> ExecutablePath() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0)
      return support::Errorf("cannot find the running executable: %s", detail::SystemErrorText(::GetLastError()));
    if (n < buf.size()) return Narrow(std::wstring_view(buf.data(), n));
    buf.resize(buf.size() * 2);
  }
}

std::optional<std::string> GetEnv(std::string_view name) {
  std::lock_guard lock(EnvMutex());
  std::wstring wname = Widen(name);
  ::SetLastError(ERROR_SUCCESS);
  DWORD n = ::GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) {
    if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(n, L'\0');
  n = ::GetEnvironmentVariableW(wname.c_str(), value.data(), n);
  value.resize(n);
  return Narrow(value);
}

void SetEnv(std::string_view name, std::string_view value) {
  std::lock_guard lock(EnvMutex());
  // Both the system's block (what children get) and the C runtime's copy
  // (what libraries read with getenv) must agree. The runtime cannot hold an
  // empty value and removes the variable from the system's block as well, so
  // the system's block is written last: set but empty stays set there.
  ::_wputenv_s(Widen(name).c_str(), Widen(value).c_str());
  ::SetEnvironmentVariableW(Widen(name).c_str(), Widen(value).c_str());
}

void UnsetEnv(std::string_view name) {
  std::lock_guard lock(EnvMutex());
  ::SetEnvironmentVariableW(Widen(name).c_str(), nullptr);
  ::_wputenv_s(Widen(name).c_str(), L"");
}

std::map<std::string, std::string> Environ() {
  std::lock_guard lock(EnvMutex());
  std::map<std::string, std::string> out;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (!block) return out;
  for (const wchar_t* p = block; *p; p += wcslen(p) + 1) {
    std::wstring_view entry(p);
    // Entries such as "=C:=C:\dir" start with "=": they are not variables.
    size_t eq = entry.find(L'=', 1);
    if (entry.front() == L'=' || eq == std::wstring_view::npos) continue;
    out.emplace(Narrow(entry.substr(0, eq)), Narrow(entry.substr(eq + 1)));
  }
  ::FreeEnvironmentStringsW(block);
  return out;
}

std::string HomeDir() {
  if (auto home = GetEnv("USERPROFILE"); home && !home->empty()) return *home;
  auto drive = GetEnv("HOMEDRIVE");
  auto path = GetEnv("HOMEPATH");
  if (drive && path) return *drive + *path;
  return "";
}

std::string UserCacheDir() {
  if (auto dir = GetEnv("LOCALAPPDATA"); dir && !dir->empty()) return *dir;
  return "";
}

std::string SystemTempDir() {
  wchar_t buf[MAX_PATH + 2];
  DWORD n = ::GetTempPathW(MAX_PATH + 2, buf);
  if (n == 0 || n > MAX_PATH + 1) return "C:\\Windows\\Temp";
  std::wstring dir(buf, n);
  while (dir.size() > 3 && (dir.back() == L'\\' || dir.back() == L'/')) dir.pop_back();
  return Narrow(dir);
}

}  // namespace quorvex::platform

#endif  // _WIN32
