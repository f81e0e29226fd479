#ifdef _WIN32

// windows.h (through the helper header) must come before tlhelp32.h.
#include "platform/win_util_windows.h"

#include <tlhelp32.h>

#include "platform/console.h"

namespace quorvex::platform {
namespace {

// The name of the program that started this process; empty when unknown
// (the parent has ended, or the system does not tell).
std::wstring ParentProgramName() {
  detail::Handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.valid()) return {};
  const DWORD self = ::GetCurrentProcessId();
  DWORD parent = 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ProcessID == self) {
      parent = entry.th32ParentProcessID;
      break;
    }
  }
  if (parent == 0) return {};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ProcessID == parent) return entry.szExeFile;
  }
  return {};
}

}  // namespace

// A double click in the file explorer starts the program with the explorer
// as its parent and a console of its own. A console that only this process
// holds is not enough to tell: `start` from a shell, a scheduler or a test
// harness without a console give the same picture.
bool StartedFromFileExplorer() {
  DWORD processes[2];
  if (::GetConsoleProcessList(processes, 2) != 1) return false;
  return detail::Lower(ParentProgramName()) == L"explorer.exe";
}

}  // namespace quorvex::platform

#endif  // _WIN32
