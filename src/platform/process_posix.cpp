#ifndef _WIN32

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <optional>

#include "platform/fd_posix.h"
#include "platform/process.h"
#include "platform/running_children.h"
#include "platform/system.h"
#include "support/context.h"
#include "support/defer.h"
#include "support/format.h"

namespace quorvex::platform {
namespace {

using Clock = std::chrono::steady_clock;
using detail::Fd;

// Why the child could not become the program, sent back over a close-on-exec
// pipe: the pipe closes empty when exec succeeds.
struct StartFailure {
  int stage;  // 1: entering the working folder, 2: exec
  int err;
};

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::vector<char*> CStrings(std::vector<std::string>& items) {
  std::vector<char*> out;
  out.reserve(items.size() + 1);
  for (auto& s : items) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// The child's side between fork and exec: only async-signal-safe calls.
[[noreturn]] void ExecChild(const char* path, char* const* argv, char* const* envp, const char* workDir, int in,
                            int out, int err, int report, pid_t dieWith) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGCHLD}) sigaction(sig, &dfl, nullptr);

  // Lead a process group of our own so that cancellation reaches every
  // descendant with one kill(-pgid).
  setpgid(0, 0);
#if defined(__linux__)
  if (dieWith > 0) {
    // Killed with the thread that started it, which waits for it as long as
    // the process lives; a parent already gone by now is not waited for.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != dieWith) _exit(128 + SIGKILL);
  }
#endif

  auto place = [](int fd, int target) {
    if (fd == target) {
      fcntl(fd, F_SETFD, 0);  // keep it across exec
    } else {
      dup2(fd, target);
    }
  };
  place(in, STDIN_FILENO);
  place(out, STDOUT_FILENO);
  place(err, STDERR_FILENO);
#if defined(__linux__) && defined(SYS_close_range)
  // Descriptors that other parts of the process opened without close-on-exec
  // (sockets, files) must not leak into the program and outlive us there.
  syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */);
#endif

  auto fail = [report](int stage) {
    StartFailure f{stage, errno};
    ssize_t n = write(report, &f, sizeof f);
    (void)n;
    _exit(127);
  };
  if (workDir && chdir(workDir) != 0) fail(1);
  execve(path, argv, envp);
  fail(2);
  _exit(127);
}

// Keeps SIGPIPE from ending the process while this thread writes to a pipe
// whose reader has gone; the write then fails with EPIPE instead.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    pendingBefore_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &set_, &old_);
  }
  ~SigpipeGuard() {
    sigset_t pending;
    sigpending(&pending);
    if (!pendingBefore_ && sigismember(&pending, SIGPIPE) == 1) {
      int sig = 0;
      sigwait(&set_, &sig);  // consume the one our write raised
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t set_{};
  sigset_t old_{};
  bool pendingBefore_ = false;
};

// Opens a descriptor that becomes readable when the child exits, where the
// system offers one; -1 otherwise (the loop then checks on a short tick).
Fd OpenPidFd(pid_t pid) {
#if defined(__linux__) && defined(SYS_pidfd_open)
  long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) return Fd(static_cast<int>(fd));
#else
  (void)pid;
#endif
  return Fd();
}

// True while a process of the group is still running. Members that have
// died but wait to be reaped (by init, for orphans) do not count: they hold
// nothing and will never run again.
bool GroupAlive(pid_t pgid) {
  if (::kill(-pgid, 0) != 0 && errno == ESRCH) return false;
#if defined(__linux__)
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;  // it ended meanwhile
    // "pid (comm) state ppid pgrp ...": comm may hold blanks and parentheses.
    size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    long ppid = 0, pgrp = 0;
    if (!(rest >> state >> ppid >> pgrp)) continue;
    if (pgrp == pgid && state != 'Z' && state != 'X') return true;
  }
  return false;
#else
  return true;  // cannot tell the dead from the living: assume the worst
#endif
}

support::error StartError(const std::string& program, const std::string& why) {
  return support::Errorf("cannot start %q: %s", program, why);
}

}  // namespace

support::Result<ProcessResult> RunProcess(const ProcessSpec& spec, const support::Context& ctx,
                                          std::chrono::milliseconds killGrace) {
  if (spec.argv.empty() || spec.argv[0].empty()) return support::New("cannot start a process: no program given");
  const std::string& program = spec.argv[0];

  std::string path;
  if (program.find('/') != std::string::npos) {
    path = program;  // relative paths resolve against workDir after chdir
  } else {
    path = FindExecutable(program);
    if (path.empty()) return StartError(program, "executable file not found in PATH");
  }

  ProcessResult result;
  if (ctx.Done()) {
    result.canceled = true;
    return result;
  }

  // Everything the child needs is prepared before fork.
  std::vector<std::string> argvStore(spec.argv.begin(), spec.argv.end());
  std::map<std::string, std::string> env;
  if (spec.inheritEnv) env = Environ();
  for (const auto& [k, v] : spec.env) env[k] = v;
  std::vector<std::string> envStore;
  envStore.reserve(env.size());
  for (const auto& [k, v] : env) envStore.push_back(k + "=" + v);
  std::vector<char*> argvC = CStrings(argvStore);
  std::vector<char*> envC = CStrings(envStore);

  Fd inR, inW, outR, outW, errR, errW, repR, repW;
  if (!detail::MakePipe(inR, inW) || !detail::MakePipe(outR, outW) ||
      (!spec.mergeStderr && !detail::MakePipe(errR, errW)) || !detail::MakePipe(repR, repW)) {
    return StartError(program, support::Sprintf("cannot make pipes: %s", std::strerror(errno)));
  }

  const char* workDir = spec.workDir.empty() ? nullptr : spec.workDir.c_str();
  const int childErr = spec.mergeStderr ? outW.get() : errW.get();
  const pid_t dieWith = spec.dieWithParent ? ::getpid() : 0;
  pid_t pid = ::fork();
  if (pid < 0) return StartError(program, std::strerror(errno));
  if (pid == 0)
    ExecChild(path.c_str(), argvC.data(), envC.data(), workDir, inR.get(), outW.get(), childErr, repW.get(), dieWith);

  ::setpgid(pid, pid);  // also here, so the group exists before we might signal it
  inR.Reset();
  outW.Reset();
  errW.Reset();
  repW.Reset();

  StartFailure failure{};
  ssize_t got;
  do {
    got = ::read(repR.get(), &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  repR.Reset();
  if (got == static_cast<ssize_t>(sizeof failure)) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (failure.stage == 1) {
      return StartError(program, support::Sprintf("cannot enter %s: %s", spec.workDir, std::strerror(failure.err)));
    }
    return StartError(program, std::strerror(failure.err));
  }
  const RunningChild running([pid] { ::kill(-pid, SIGKILL); });

  // Cancellation wakes the loop below through this pipe. The callback owns
  // the write end, so it stays valid however late the callback runs.
  Fd wakeR;
  auto wakeW = std::make_shared<Fd>();
  if (!detail::MakePipe(wakeR, *wakeW)) {
    ::kill(-pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return StartError(program, support::Sprintf("cannot make pipes: %s", std::strerror(errno)));
  }
  detail::SetNonBlocking(wakeR.get());
  detail::SetNonBlocking(wakeW->get());
  auto registration = ctx.OnDone([wakeW] {
    char c = 1;
    ssize_t n = ::write(wakeW->get(), &c, 1);
    (void)n;
  });

  SigpipeGuard sigpipeGuard;
  detail::SetNonBlocking(outR.get());
  if (errR.valid()) detail::SetNonBlocking(errR.get());
  detail::SetNonBlocking(inW.get());
  size_t inOffset = 0;
  if (spec.stdinData.empty()) inW.Reset();

  Fd pidFd = OpenPidFd(pid);
  bool exited = false;
  int status = 0;
  auto reap = [&](bool block) {
    if (exited) return;
    pid_t r;
    do {
      r = ::waitpid(pid, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid || (r < 0 && errno == ECHILD)) exited = true;
  };
  // Should a caller's sink throw, the program must not be left running
  // unattended: end its group and reap it on the way out.
  support::Defer abandon([pid, &exited] {
    if (exited) return;
    ::kill(-pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
  });

  std::optional<Clock::time_point> termAt, killAt;
  auto sink = [&](bool isErr, std::string_view chunk) {
    if (isErr) {
      if (spec.onStderr) spec.onStderr(chunk);
      if (spec.captureOutput) result.err.append(chunk);
    } else {
      if (spec.onStdout) spec.onStdout(chunk);
      if (spec.captureOutput) result.out.append(chunk);
    }
  };
  auto drain = [&](Fd& fd, bool isErr) {
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(fd.get(), buf, sizeof buf);
      if (n > 0) {
        sink(isErr, std::string_view(buf, static_cast<size_t>(n)));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      fd.Reset();  // end of stream or a read error
      return;
    }
  };

  constexpr auto kTick = std::chrono::milliseconds(20);
  constexpr auto kGroupTick = std::chrono::milliseconds(5);
  for (;;) {
    const bool pipesOpen = outR.valid() || errR.valid() || inW.valid();
    if (!pipesOpen && !exited && !pidFd.valid()) reap(false);
    // A cancelled run ends only when no member of the group runs any more,
    // so the caller can rely on nothing of it going on in the background.
    const bool groupLeft = termAt && exited && !pipesOpen && GroupAlive(pid);
    if (!pipesOpen && exited && !groupLeft) break;
    // After SIGKILL only a process that left the group can still hold our
    // pipes; the program itself has ended, so stop waiting for it.
    if (killAt && exited && Clock::now() - *killAt >= killGrace) break;

    pollfd fds[5];
    nfds_t n = 0;
    int outIdx = -1, errIdx = -1, inIdx = -1, wakeIdx = -1, pidIdx = -1;
    if (outR.valid()) fds[outIdx = static_cast<int>(n++)] = {outR.get(), POLLIN, 0};
    if (errR.valid()) fds[errIdx = static_cast<int>(n++)] = {errR.get(), POLLIN, 0};
    if (inW.valid()) fds[inIdx = static_cast<int>(n++)] = {inW.get(), POLLOUT, 0};
    if (!termAt) fds[wakeIdx = static_cast<int>(n++)] = {wakeR.get(), POLLIN, 0};
    if (!exited && pidFd.valid()) fds[pidIdx = static_cast<int>(n++)] = {pidFd.get(), POLLIN, 0};

    std::optional<Clock::time_point> until;
    auto earliest = [&](Clock::time_point t) { until = until ? std::min(*until, t) : t; };
    if (termAt && !killAt) earliest(*termAt + killGrace);
    if (killAt && exited) earliest(*killAt + killGrace);
    if (!exited && !pidFd.valid() && (!pipesOpen || termAt)) earliest(Clock::now() + kTick);
    if (groupLeft) earliest(Clock::now() + kGroupTick);
    int timeout = -1;
    if (until) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now()).count();
      timeout = static_cast<int>(std::clamp<long long>(left, 0, 60000));
    }

    int ready = ::poll(fds, n, timeout);
    if (ready < 0 && errno != EINTR) {
      // Nothing sensible can be waited on any more: end the group and report.
      ::kill(-pid, SIGKILL);
      reap(true);
      return StartError(program, support::Sprintf("cannot wait for output: %s", std::strerror(errno)));
    }
    if (ready < 0) continue;

    if (wakeIdx >= 0 && fds[wakeIdx].revents != 0 && !termAt) {
      result.canceled = true;
      termAt = Clock::now();
      ::kill(-pid, SIGTERM);
    }
    if (termAt && !killAt && Clock::now() >= *termAt + killGrace) {
      killAt = Clock::now();
      ::kill(-pid, SIGKILL);
    }
    if (pidIdx >= 0 && fds[pidIdx].revents != 0) reap(false);
    if (!pidFd.valid() && (termAt || !pipesOpen)) reap(false);
    if (outIdx >= 0 && fds[outIdx].revents != 0) drain(outR, false);
    if (errIdx >= 0 && fds[errIdx].revents != 0) drain(errR, true);
    if (inIdx >= 0 && fds[inIdx].revents != 0) {
      if (fds[inIdx].revents & (POLLERR | POLLHUP)) {
        inW.Reset();  // the child closed its stdin: the rest is not wanted
      } else {
        ssize_t w = ::write(inW.get(), spec.stdinData.data() + inOffset, spec.stdinData.size() - inOffset);
        if (w > 0) inOffset += static_cast<size_t>(w);
        if ((w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) || inOffset >= spec.stdinData.size()) {
          inW.Reset();
        }
      }
    }
  }
  reap(true);

  if (WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signaled = true;
    result.exitCode = 128 + WTERMSIG(status);
  }
  return result;
}

std::vector<std::string> ShellArgv(std::string_view commandLine) {
  return {"/bin/sh", "-c", std::string(commandLine)};
}

std::string ShellCommandLine(std::string_view commandLine) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < commandLine.size()) {
    while (i < commandLine.size() && (commandLine[i] == ' ' || commandLine[i] == '\t')) ++i;
    size_t start = i;
    while (i < commandLine.size() && commandLine[i] != ' ' && commandLine[i] != '\t') ++i;
    if (i > start) words.push_back(commandLine.substr(start, i - start));
  }
  // The Windows shell reads its built-in names without regard to case.
  auto isType = [](std::string_view word) {
    return word.size() == 4 &&
           std::equal(word.begin(), word.end(), "type", [](char a, char b) { return (a | 0x20) == b; });
  };
  if (words.size() < 2 || !isType(words.front())) return std::string(commandLine);
  auto plain = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr("_@%+=:,./-", c) != nullptr;
  };
  std::string out = "cat --";
  for (size_t w = 1; w < words.size(); ++w) {
    if (!std::all_of(words[w].begin(), words[w].end(), plain)) return std::string(commandLine);
    out += ' ';
    out += words[w];
  }
  return out;
}

std::vector<std::string> PowerShellArgv(std::string_view command, const std::vector<std::string>& args) {
  const bool pwsh = !FindExecutable("pwsh").empty();
  std::string line(command);
  for (const auto& a : args) line += " " + (pwsh ? PowerShellQuote(a) : ShellQuote(a));
  if (pwsh) return {"pwsh", "-Command", line};
  return ShellArgv(line);
}

std::string ShellQuoteProgram(std::string_view path) {
  return ShellQuote(path);
}

std::string ShellQuote(std::string_view arg) {
  auto plain = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr("_@%+=:,./-", c) != nullptr;
  };
  if (!arg.empty() && std::all_of(arg.begin(), arg.end(), plain)) return std::string(arg);
  // Inside single quotes nothing is special but the quote itself, which is
  // closed, written escaped and reopened.
  std::string out = "'";
  for (char c : arg) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::string WrapperScriptName(std::string_view base) {
  return std::string(base);
}

std::vector<std::string> WrapperScriptArgv(const std::string& folder, std::string_view base) {
  return {"/bin/sh", (std::filesystem::path(folder) / base).string()};
}

std::string ExecutableName(std::string_view base) {
  return std::string(base);
}

std::string FindExecutable(std::string_view name) {
  if (name.empty()) return "";
  std::string n(name);
  if (n.find('/') != std::string::npos) return IsExecutableFile(n) ? n : "";
  auto pathVar = GetEnv("PATH");
  if (!pathVar) return "";
  std::string_view rest = *pathVar;
  while (true) {
    size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    // Relative entries (and empty ones, which mean ".") would make the result
    // depend on whatever folder we happen to be in: skip them.
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate(dir);
      if (candidate.back() != '/') candidate += '/';
      candidate += n;
      if (IsExecutableFile(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return "";
}

}  // namespace quorvex::platform

#endif  // !_WIN32
