#ifdef _WIN32

#include <algorithm>
#include <cwctype>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/running_children.h"
#include "platform/system.h"
#include "platform/win_util_windows.h"
#include "support/defer.h"
#include "support/format.h"

namespace quorvex::platform {
namespace {

using detail::ArgvQuote;
using detail::Handle;
using detail::Lower;
using detail::Narrow;
using detail::SystemErrorText;
using detail::Widen;

bool IsCmd(const std::string& program) {
  std::wstring name = Lower(std::filesystem::path(Widen(program)).filename().wstring());
  return name == L"cmd.exe" || name == L"cmd";
}

// The command line of the child. cmd.exe parses its own line: with /s /c and
// the command in one pair of quotes it runs the command text exactly as given.
std::wstring CommandLine(const std::vector<std::string>& argv) {
  if (argv.size() >= 3 && IsCmd(argv[0]) && Lower(Widen(argv[1])) == L"/c") {
    std::wstring line = Widen(argv[2]);
    for (size_t i = 3; i < argv.size(); ++i) line += L" " + ArgvQuote(Widen(argv[i]));
    return ArgvQuote(Widen(argv[0])) + L" /s /c \"" + line + L"\"";
  }
  std::wstring line;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i) line += L' ';
    line += ArgvQuote(Widen(argv[i]));
  }
  return line;
}

// A sorted, double-NUL-terminated block, as CreateProcessW wants it.
std::wstring EnvironmentBlock(const ProcessSpec& spec) {
  std::map<std::string, std::string> env;
  if (spec.inheritEnv) env = Environ();
  for (const auto& [k, v] : spec.env) {
    // Names are case-insensitive here: the given spelling replaces any other.
    std::wstring lk = Lower(Widen(k));
    for (auto it = env.begin(); it != env.end();) {
      it = Lower(Widen(it->first)) == lk ? env.erase(it) : std::next(it);
    }
    env[k] = v;
  }
  std::vector<std::wstring> entries;
  for (const auto& [k, v] : env) entries.push_back(Widen(k) + L"=" + Widen(v));
  std::sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    return Lower(a.substr(0, a.find(L'='))) < Lower(b.substr(0, b.find(L'=')));
  });
  std::wstring block;
  for (const auto& e : entries) {
    block += e;
    block.push_back(L'\0');
  }
  block.push_back(L'\0');
  return block;
}

bool MakePipe(Handle& readEnd, Handle& writeEnd, bool childReads) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE r = nullptr, w = nullptr;
  if (!::CreatePipe(&r, &w, &sa, 0)) return false;
  readEnd = Handle(r);
  writeEnd = Handle(w);
  // Only the child's end may be inherited.
  ::SetHandleInformation(childReads ? w : r, HANDLE_FLAG_INHERIT, 0);
  return true;
}

support::error StartError(const std::string& program, const std::string& why) {
  return support::Errorf("cannot start %q: %s", program, why);
}

}  // namespace

support::Result<ProcessResult> RunProcess(const ProcessSpec& spec, const support::Context& ctx,
                                          std::chrono::milliseconds killGrace) {
  if (spec.argv.empty() || spec.argv[0].empty()) return support::New("cannot start a process: no program given");
  const std::string& program = spec.argv[0];
  std::string path = FindExecutable(program);
  if (path.empty()) {
    bool hasSeparator = program.find_first_of("/\\") != std::string::npos;
    if (!hasSeparator) return StartError(program, "executable file not found in %PATH%");
    path = program;  // relative to workDir; CreateProcessW reports what is wrong
  }

  ProcessResult result;
  if (ctx.Done()) {
    result.canceled = true;
    return result;
  }

  Handle inR, inW, outR, outW, errR, errW;
  if (!MakePipe(inR, inW, true) || !MakePipe(outR, outW, false) ||
      (!spec.mergeStderr && !MakePipe(errR, errW, false))) {
    return StartError(program, "cannot make pipes: " + SystemErrorText(::GetLastError()));
  }
  HANDLE childErr = spec.mergeStderr ? outW.get() : errW.get();

  // Inherit exactly the three standard handles, nothing else the process has
  // open.
  HANDLE inherit[3] = {inR.get(), outW.get(), childErr};
  DWORD inheritCount = spec.mergeStderr ? 2 : 3;
  SIZE_T attrSize = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
  std::vector<char> attrBuf(attrSize);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
  if (!::InitializeProcThreadAttributeList(attrs, 1, 0, &attrSize) ||
      !::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit, inheritCount * sizeof(HANDLE),
                                   nullptr, nullptr)) {
    return StartError(program, SystemErrorText(::GetLastError()));
  }
  support::Defer deleteAttrs([attrs] { ::DeleteProcThreadAttributeList(attrs); });

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = inR.get();
  si.StartupInfo.hStdOutput = outW.get();
  si.StartupInfo.hStdError = childErr;
  si.lpAttributeList = attrs;

  // The job holds the program and everything it starts, so cancellation can
  // end the whole tree.
  Handle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job.valid()) return StartError(program, SystemErrorText(::GetLastError()));
  if (spec.dieWithParent) {
    // The job's last handle is ours: when this process dies, however it
    // dies, the system closes it and ends the whole tree.
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
      return StartError(program, SystemErrorText(::GetLastError()));
    }
  }

  std::wstring cmdLine = CommandLine(spec.argv);
  std::wstring envBlock = EnvironmentBlock(spec);
  std::wstring wpath = Widen(path);
  std::wstring wdir = Widen(spec.workDir);
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(
          wpath.c_str(), cmdLine.data(), nullptr, nullptr, TRUE,
          CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP | EXTENDED_STARTUPINFO_PRESENT,
          envBlock.data(), wdir.empty() ? nullptr : wdir.c_str(), &si.StartupInfo, &pi)) {
    DWORD code = ::GetLastError();
    if (code == ERROR_DIRECTORY)
      return StartError(program, "cannot enter " + spec.workDir + ": " + SystemErrorText(code));
    return StartError(program, SystemErrorText(code));
  }
  Handle process(pi.hProcess), thread(pi.hThread);
  ::AssignProcessToJobObject(job.get(), process.get());
  const RunningChild running([h = job.get()] { ::TerminateJobObject(h, 1); });
  ::ResumeThread(thread.get());
  inR.Reset();
  outW.Reset();
  errW.Reset();

  // Each stream has its own thread: anonymous pipes cannot be waited on
  // together. Every one ends when its pipe closes, which the end of the
  // program's tree guarantees.
  auto reader = [&spec](Handle& h, std::string& captured, const std::function<void(std::string_view)>& sinkFn) {
    char buf[65536];
    DWORD n = 0;
    while (::ReadFile(h.get(), buf, sizeof buf, &n, nullptr) && n > 0) {
      std::string_view chunk(buf, n);
      if (sinkFn) sinkFn(chunk);
      if (spec.captureOutput) captured.append(chunk);
    }
    h.Reset();
  };
  std::thread outThread(reader, std::ref(outR), std::ref(result.out), std::cref(spec.onStdout));
  std::thread errThread;
  if (errR.valid()) errThread = std::thread(reader, std::ref(errR), std::ref(result.err), std::cref(spec.onStderr));
  std::thread inThread([&inW, &spec] {
    size_t off = 0;
    while (off < spec.stdinData.size()) {
      DWORD n = 0;
      DWORD chunk = static_cast<DWORD>(std::min<size_t>(spec.stdinData.size() - off, 1 << 20));
      if (!::WriteFile(inW.get(), spec.stdinData.data() + off, chunk, &n, nullptr)) break;
      off += n;
    }
    inW.Reset();
  });

  Handle cancelEvent(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  HANDLE cancelHandle = cancelEvent.get();
  auto registration = ctx.OnDone([cancelHandle] { ::SetEvent(cancelHandle); });

  HANDLE waits[2] = {process.get(), cancelHandle};
  if (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
    result.canceled = true;
    // A console program may end cleanly on Ctrl-Break; the rest of the tree
    // is ended when the grace is over.
    ::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, pi.dwProcessId);
    ::WaitForSingleObject(process.get(), static_cast<DWORD>(killGrace.count()));
    ::TerminateJobObject(job.get(), 1);
    ::WaitForSingleObject(process.get(), INFINITE);
  }
  registration.Reset();

  outThread.join();
  if (errThread.joinable()) errThread.join();
  inThread.join();

  DWORD code = 0;
  ::GetExitCodeProcess(process.get(), &code);
  result.exitCode = static_cast<int>(code);
  return result;
}

std::vector<std::string> ShellArgv(std::string_view commandLine) {
  return {"cmd.exe", "/c", std::string(commandLine)};
}

std::string ShellCommandLine(std::string_view commandLine) {
  return std::string(commandLine);
}

std::vector<std::string> PowerShellArgv(std::string_view command, const std::vector<std::string>& args) {
  std::string line(command);
  for (const auto& a : args) line += " " + PowerShellQuote(a);
  return {"powershell", "-Command", line};
}

std::string ShellQuote(std::string_view arg) {
  // Quoted for the program's own argument splitting, then every character
  // that cmd.exe would act on is escaped with a caret, quotes included, so
  // that cmd.exe passes the text on unchanged.
  std::string quoted = Narrow(ArgvQuote(Widen(arg)));
  std::string out;
  for (char c : quoted) {
    if (std::string_view("()%!^\"<>&|").find(c) != std::string_view::npos) out.push_back('^');
    out.push_back(c);
  }
  return out;
}

std::string ShellQuoteProgram(std::string_view path) {
  // cmd.exe takes a caret-escaped quote for text, so the path would split at
  // its first blank.
  return "\"" + std::string(path) + "\"";
}

std::string WrapperScriptName(std::string_view base) {
  return std::string(base) + ".bat";
}

std::vector<std::string> WrapperScriptArgv(const std::string&, std::string_view base) {
  return {"cmd.exe", "/c", WrapperScriptName(base)};
}

std::string ExecutableName(std::string_view base) {
  std::string name(base);
  if (name.size() < 4 || Lower(Widen(name.substr(name.size() - 4))) != L".exe") name += ".exe";
  return name;
}

std::string FindExecutable(std::string_view name) {
  namespace fs = std::filesystem;
  if (name.empty()) return "";
  auto isFile = [](const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
  };
  std::vector<std::wstring> exts(1);  // the name as given
  if (fs::path(Widen(name)).extension().empty()) {
    exts.clear();
    std::wstring pathext = Widen(GetEnv("PATHEXT").value_or(".COM;.EXE;.BAT;.CMD"));
    for (size_t start = 0; start <= pathext.size();) {
      size_t end = pathext.find(L';', start);
      if (end == std::wstring::npos) end = pathext.size();
      if (end > start) exts.push_back(pathext.substr(start, end - start));
      start = end + 1;
    }
  }
  auto tryIn = [&](const fs::path& base) -> std::string {
    for (const auto& ext : exts) {
      fs::path candidate = base;
      candidate += ext;
      if (isFile(candidate)) return Narrow(candidate.wstring());
    }
    return "";
  };
  if (std::string_view(name).find_first_of("/\\:") != std::string_view::npos) return tryIn(fs::path(Widen(name)));
  std::wstring pathVar = Widen(GetEnv("PATH").value_or(""));
  for (size_t start = 0; start <= pathVar.size();) {
    size_t end = pathVar.find(L';', start);
    if (end == std::wstring::npos) end = pathVar.size();
    fs::path dir(pathVar.substr(start, end - start));
    // Only absolute entries: the current folder is never searched implicitly.
    if (dir.is_absolute()) {
      if (auto found = tryIn(dir / Widen(name)); !found.empty()) return found;
    }
    start = end + 1;
  }
  return "";
}

}  // namespace quorvex::platform

#endif  // _WIN32
