/*
 * Takes the cross-process lock with LockFileEx over the whole range of a file opened, or created,
 * at the path. TryAcquire makes one try; Acquire keeps one handle open and retries every
 * pollInterval until the lock is taken, a lock call fails or ctx is done, closing the handle on
 * every way out but success. Unlock releases the range and closes the handle.
 */
#ifdef _WIN32

#include "platform/file_lock.h"
#include "platform/win_util_windows.h"
#include "support/format.h"

namespace quorvex::platform {
namespace {

using detail::SystemErrorText;

support::Result<HANDLE> OpenLockFile(const std::string& path) {
  // OPEN_ALWAYS makes the file when it is missing; full sharing lets every holder and waiter open
  // the same file at once.
  HANDLE h = ::CreateFileW(detail::Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return support::Errorf("cannot open lock file %s: %s", path, SystemErrorText(::GetLastError()));
  }
  return h;
}

// 1: taken, 0: held by someone else, -1: failed.
int TryLock(HANDLE h, DWORD* code) {
  OVERLAPPED at{};
  // Locking MAXDWORD by MAXDWORD bytes from offset 0 covers any size the file can reach; with
  // LOCKFILE_FAIL_IMMEDIATELY a lock held through another handle gives ERROR_LOCK_VIOLATION at
  // once instead of a wait.
  if (::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &at)) return 1;
  *code = ::GetLastError();
  return *code == ERROR_LOCK_VIOLATION ? 0 : -1;
}

}  // namespace

support::Result<std::optional<FileLock>> FileLock::TryAcquire(const std::string& path) {
  QVX_TRY_ASSIGN(const HANDLE h, OpenLockFile(path));
  DWORD code = 0;
  switch (TryLock(h, &code)) {
    case 1: return std::optional<FileLock>(FileLock(reinterpret_cast<intptr_t>(h)));
    case 0: ::CloseHandle(h); return std::optional<FileLock>();
    default: ::CloseHandle(h); return support::Errorf("cannot lock %s: %s", path, SystemErrorText(code));
  }
}

support::Result<FileLock> FileLock::Acquire(const std::string& path, const support::Context& ctx,
                                            std::chrono::milliseconds pollInterval) {
  QVX_TRY_ASSIGN(const HANDLE h, OpenLockFile(path));
  for (;;) {
    DWORD code = 0;
    int r = TryLock(h, &code);
    if (r == 1) return FileLock(reinterpret_cast<intptr_t>(h));
    if (r < 0) {
      ::CloseHandle(h);
      return support::Errorf("cannot lock %s: %s", path, SystemErrorText(code));
    }
    if (ctx.WaitFor(pollInterval)) {
      ::CloseHandle(h);
      return support::Errorf("waiting for the lock on %s: %w", path, ctx.Err());
    }
  }
}

void FileLock::Unlock() {
  if (handle_ == -1) return;
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  OVERLAPPED at{};
  ::UnlockFileEx(h, 0, MAXDWORD, MAXDWORD, &at);
  ::CloseHandle(h);
  handle_ = -1;
}

}  // namespace quorvex::platform

#endif  // _WIN32
