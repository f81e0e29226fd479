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
#include "support/format.h"
#include "support/start_thread.h"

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

// The path to start: a name found on PATH, else a path with a separator,
// relative to the working folder (CreateProcessW reports what is wrong).
support::Result<std::string> ProgramPath(const std::string& program) {
  std::string path = FindExecutable(program);
  if (!path.empty()) return path;
  if (program.find_first_of("/\\") == std::string::npos) {
    return StartError(program, "executable file not found in %PATH%");
  }
  return program;
}

// Our ends of the child's standard streams (errR stays closed when stderr is
// merged into stdout).
struct ChildPipes {
  Handle inW, outR, errR;
};

// The child's ends, which it inherits; ours close once it has them.
struct ChildEnds {
  Handle inR, outW, errW;
  HANDLE err(bool merged) const { return merged ? outW.get() : errW.get(); }
};

support::error MakeChildPipes(const ProcessSpec& spec, ChildPipes& ours, ChildEnds& theirs) {
  if (!MakePipe(theirs.inR, ours.inW, true) || !MakePipe(ours.outR, theirs.outW, false) ||
      (!spec.mergeStderr && !MakePipe(ours.errR, theirs.errW, false))) {
    return StartError(spec.argv[0], "cannot make pipes: " + SystemErrorText(::GetLastError()));
  }
  return nullptr;
}

// The attribute list that lets the child inherit exactly its three standard
// handles, nothing else the process has open; released on every way out.
class InheritList {
 public:
  InheritList() = default;
  ~InheritList() {
    if (attrs_ != nullptr) ::DeleteProcThreadAttributeList(attrs_);
  }
  InheritList(const InheritList&) = delete;
  InheritList& operator=(const InheritList&) = delete;

  bool Init(const std::vector<HANDLE>& handles) {
    handles_ = handles;
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    buffer_.resize(size);
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.data());
    if (!::InitializeProcThreadAttributeList(attrs, 1, 0, &size)) return false;
    attrs_ = attrs;
    return ::UpdateProcThreadAttribute(attrs_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                       handles_.size() * sizeof(HANDLE), nullptr, nullptr);
  }
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return attrs_; }

 private:
  std::vector<HANDLE> handles_;  // the list points into it
  std::vector<char> buffer_;
  LPPROC_THREAD_ATTRIBUTE_LIST attrs_ = nullptr;
};

// The job that holds the program and everything it starts, so cancellation
// can end the whole tree.
support::Result<Handle> NewJob(const ProcessSpec& spec) {
  Handle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job.valid()) return StartError(spec.argv[0], SystemErrorText(::GetLastError()));
  if (spec.dieWithParent) {
    // The job's last handle is ours: when this process dies, however it
    // dies, the system closes it and ends the whole tree.
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
      return StartError(spec.argv[0], SystemErrorText(::GetLastError()));
    }
  }
  return job;
}

// A started program, suspended until it is resumed, in its job.
struct Child {
  Handle job, process, thread;
  DWORD pid = 0;
};

support::Result<PROCESS_INFORMATION> CreateSuspended(const ProcessSpec& spec, const std::string& path,
                                                     const ChildEnds& ends, const InheritList& inherit) {
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = ends.inR.get();
  si.StartupInfo.hStdOutput = ends.outW.get();
  si.StartupInfo.hStdError = ends.err(spec.mergeStderr);
  si.lpAttributeList = inherit.get();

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
      return StartError(spec.argv[0], "cannot enter " + spec.workDir + ": " + SystemErrorText(code));
    return StartError(spec.argv[0], SystemErrorText(code));
  }
  return pi;
}

// Starts the program suspended in a job of its own, its streams on new
// pipes; the caller resumes it.
support::Result<Child> StartChild(const ProcessSpec& spec, const std::string& path, ChildPipes& pipes) {
  ChildEnds ends;
  QVX_TRY(MakeChildPipes(spec, pipes, ends));
  InheritList inherit;
  std::vector<HANDLE> handles = {ends.inR.get(), ends.outW.get()};
  if (!spec.mergeStderr) handles.push_back(ends.errW.get());
  if (!inherit.Init(handles)) return StartError(spec.argv[0], SystemErrorText(::GetLastError()));
  QVX_TRY_ASSIGN(Handle job, NewJob(spec));
  QVX_TRY_ASSIGN(const PROCESS_INFORMATION pi, CreateSuspended(spec, path, ends, inherit));
  Child child{
      .job = std::move(job), .process = Handle(pi.hProcess), .thread = Handle(pi.hThread), .pid = pi.dwProcessId};
  if (!::AssignProcessToJobObject(child.job.get(), child.process.get())) {
    // Outside the job nothing would end the program with the client, nor
    // what it starts on a cancel: it ends before it has run a thing.
    const DWORD code = ::GetLastError();
    ::TerminateProcess(child.process.get(), 1);
    ::WaitForSingleObject(child.process.get(), INFINITE);
    return StartError(spec.argv[0], "cannot hold it in a job object: " + SystemErrorText(code));
  }
  return child;
}

// Feeds the child's stdin and passes its output on, a thread per stream:
// anonymous pipes cannot be waited on together. Every one ends when its pipe
// closes, which the end of the program's tree guarantees; they are joined
// when the pumps go.
class StreamPumps {
 public:
  StreamPumps(const ProcessSpec& spec, ChildPipes& pipes, ProcessResult& result) : spec_(spec) {
    notStarted_ = Start(out_, [this, &pipes, &result] { Read(pipes.outR, result.out, spec_.onStdout); });
    if (!notStarted_ && pipes.errR.valid()) {
      notStarted_ = Start(err_, [this, &pipes, &result] { Read(pipes.errR, result.err, spec_.onStderr); });
    }
    if (!notStarted_) notStarted_ = Start(in_, [this, &pipes] { Write(pipes.inW); });
  }
  ~StreamPumps() {
    if (out_.joinable()) out_.join();
    if (err_.joinable()) err_.join();
    if (in_.joinable()) in_.join();
  }
  // Why a pump could not start: the program must not run then, as nothing
  // would read its output; the pumps that did start end once it has ended.
  const support::error& NotStarted() const { return notStarted_; }
  StreamPumps(const StreamPumps&) = delete;
  StreamPumps& operator=(const StreamPumps&) = delete;

 private:
  void Read(Handle& h, std::string& captured, const std::function<void(std::string_view)>& sink) const {
    char buf[65536];
    DWORD n = 0;
    while (::ReadFile(h.get(), buf, sizeof buf, &n, nullptr) && n > 0) {
      std::string_view chunk(buf, n);
      if (sink) sink(chunk);
      if (spec_.captureOutput) captured.append(chunk);
    }
    h.Reset();
  }

  void Write(Handle& h) const {
    size_t off = 0;
    while (off < spec_.stdinData.size()) {
      DWORD n = 0;
      DWORD chunk = static_cast<DWORD>(std::min<size_t>(spec_.stdinData.size() - off, 1 << 20));
      if (!::WriteFile(h.get(), spec_.stdinData.data() + off, chunk, &n, nullptr)) break;
      off += n;
    }
    h.Reset();
  }

  template <class F>
  static support::error Start(std::thread& into, F&& fn) {
    QVX_TRY_ASSIGN(into, support::StartThread(std::forward<F>(fn)));
    return nullptr;
  }

  const ProcessSpec& spec_;
  support::error notStarted_;
  std::thread out_, err_, in_;
};

// Waits for the program's end; when `ctx` ends first, ends its tree and
// returns true. A console program may end cleanly on Ctrl-Break; the rest of
// the tree is ended when the grace is over.
bool WaitForEndOrCancel(const Child& child, const support::Context& ctx, std::chrono::milliseconds killGrace) {
  Handle cancelEvent(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  HANDLE cancelHandle = cancelEvent.get();
  auto registration = ctx.OnDone([cancelHandle] { ::SetEvent(cancelHandle); });
  HANDLE waits[2] = {child.process.get(), cancelHandle};
  if (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return false;
  ::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, child.pid);
  ::WaitForSingleObject(child.process.get(), static_cast<DWORD>(killGrace.count()));
  ::TerminateJobObject(child.job.get(), 1);
  ::WaitForSingleObject(child.process.get(), INFINITE);
  return true;
}

int ExitCodeOf(const Child& child) {
  DWORD code = 0;
  ::GetExitCodeProcess(child.process.get(), &code);
  return static_cast<int>(code);
}

}  // namespace

support::Result<ProcessResult> RunProcess(const ProcessSpec& spec, const support::Context& ctx,
                                          std::chrono::milliseconds killGrace) {
  if (spec.argv.empty() || spec.argv[0].empty()) return support::New("cannot start a process: no program given");
  QVX_TRY_ASSIGN(const std::string path, ProgramPath(spec.argv[0]));

  ProcessResult result;
  if (ctx.Done()) {
    result.canceled = true;
    return result;
  }

  ChildPipes pipes;
  QVX_TRY_ASSIGN(const Child child, StartChild(spec, path, pipes));
  const RunningChild running([h = child.job.get()] { ::TerminateJobObject(h, 1); });
  {
    StreamPumps pumps(spec, pipes, result);
    if (pumps.NotStarted()) {
      // Still suspended: it ends before it has run a thing.
      ::TerminateJobObject(child.job.get(), 1);
      ::WaitForSingleObject(child.process.get(), INFINITE);
      return StartError(spec.argv[0], pumps.NotStarted().Error());
    }
    ::ResumeThread(child.thread.get());
    result.canceled = WaitForEndOrCancel(child, ctx, killGrace);
  }
  result.exitCode = ExitCodeOf(child);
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
