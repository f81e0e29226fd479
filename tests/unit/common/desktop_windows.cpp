// Linked into every Windows test program on its own (cmake/Subsystem.cmake).
//
// Under wine, the first program that asks for the desktop window (any of a
// number of user32 calls; libgcrypt's entropy gathering, under libssh, makes
// several) starts wine's desktop process and hands it that program's
// standard error, which the desktop process keeps for as long as it runs:
// while any other program uses the desktop. ctest reads a test program's
// output until every holder of its pipe has closed it, so the shard whose
// pipe the desktop process took never counted as ended, however long ago it
// had printed its summary. Every test program therefore asks for the desktop
// before anything else runs, its standard error pointed at NUL for that
// moment: a desktop process it starts holds nothing of the test's, and one
// already running is left as it is.
#ifdef _WIN32

#include <windows.h>

namespace {

bool StartDesktopWithoutOurOutput() {
  HANDLE null =
      ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (null == INVALID_HANDLE_VALUE) return false;
  HANDLE saved = ::GetStdHandle(STD_ERROR_HANDLE);
  ::SetStdHandle(STD_ERROR_HANDLE, null);
  const bool started = ::GetDesktopWindow() != nullptr;
  ::SetStdHandle(STD_ERROR_HANDLE, saved);
  ::CloseHandle(null);
  return started;
}

[[maybe_unused]] const bool desktopStarted = StartDesktopWithoutOurOutput();

}  // namespace

#endif  // _WIN32
