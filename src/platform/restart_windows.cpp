#ifdef _WIN32

// windows.h (through the helper header) must come before shellapi.h.
#include "platform/win_util_windows.h"

#include <shellapi.h>

#include "platform/restart.h"
#include "platform/system.h"
#include "support/format.h"

namespace quorvex::platform {

support::Result<std::vector<std::string>> ProcessArguments() {
  int argc = 0;
  LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (!argv) return support::Errorf("cannot read the command line: %s", detail::SystemErrorText(::GetLastError()));
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(detail::Narrow(argv[i]));
  ::LocalFree(argv);
  return args;
}

std::vector<std::string> CommandArguments(int argc, char** argv) {
  auto args = ProcessArguments();
  if (!args.ok() || args->empty()) return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
  return std::vector<std::string>(args->begin() + 1, args->end());
}

// The one program started beside the runner's child side on this system:
// that side is part of RunProcess, which gives the child pipes for its
// streams and a new process group, where the console's Ctrl-C never reaches
// it; the program started again must keep the console and its Ctrl-C.
support::Result<int> RunAttached(const std::vector<std::string>& argv,
                                 const std::map<std::string, std::string>& extraEnv) {
  if (argv.empty()) return support::New("no program to run");
  std::wstring line;
  for (size_t i = 0; i < argv.size(); ++i) line += (i ? L" " : L"") + detail::ArgvQuote(detail::Widen(argv[i]));

  std::map<std::wstring, std::wstring> env;  // keyed by lower-case name
  std::map<std::wstring, std::wstring> spelled;
  auto put = [&](const std::string& k, const std::string& v) {
    std::wstring wk = detail::Widen(k);
    env[detail::Lower(wk)] = detail::Widen(v);
    spelled[detail::Lower(wk)] = wk;
  };
  for (const auto& [k, v] : Environ()) put(k, v);
  for (const auto& [k, v] : extraEnv) put(k, v);
  std::wstring block;
  for (const auto& [lk, v] : env) {
    block += spelled[lk] + L"=" + v;
    block.push_back(L'\0');
  }
  block.push_back(L'\0');

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  std::wstring app = detail::Widen(argv[0]);
  // A job that ends the child when this process goes, however it goes: the
  // handle closes with the process and the job's processes end with it.
  detail::Handle job(::CreateJobObjectW(nullptr, nullptr));
  if (job.valid()) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) job.Reset();
  }
  if (!::CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT | (job.valid() ? CREATE_SUSPENDED : 0), block.data(), nullptr, &si,
                        &pi)) {
    return support::Errorf("cannot start %s: %s", argv[0], detail::SystemErrorText(::GetLastError()));
  }
  detail::Handle process(pi.hProcess), thread(pi.hThread);
  if (job.valid()) {
    // Without the job (a process that may not be placed in one) the child
    // still runs, as before.
    if (!::AssignProcessToJobObject(job.get(), process.get())) job.Reset();
    ::ResumeThread(thread.get());
  }
  // The console delivers Ctrl-C to the child too; this process waits it out.
  ::SetConsoleCtrlHandler(nullptr, TRUE);
  ::WaitForSingleObject(process.get(), INFINITE);
  ::SetConsoleCtrlHandler(nullptr, FALSE);
  DWORD code = 1;
  ::GetExitCodeProcess(process.get(), &code);
  return static_cast<int>(code);
}

}  // namespace quorvex::platform

#endif  // _WIN32
