#ifndef _WIN32

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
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

#include "platform/child_posix.h"
#include "platform/fd_posix.h"
#include "platform/hangup_posix.h"
#include "platform/process.h"
#include "platform/running_children.h"
#include "platform/system.h"
#include "support/context.h"
#include "support/format.h"
#include "support/result.h"
#include "support/utf8_path.h"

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

// The child's side between fork and exec, for a child that starts through
// fork (see ForkChild): only async-signal-safe calls. `dieWith` is the
// process that forked it.
[[noreturn]] void ExecChild(const char* path, char* const* argv, char* const* envp, const char* workDir, int in,
                            int out, int err, int report, detail::ChildTies ties, pid_t dieWith) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  // A hang-up this process ignores (nohup) stays ignored in the program.
  const bool keepHangup = detail::HangupIgnored();
  for (int sig : {SIGPIPE, SIGXFSZ, SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGCHLD}) {
    if (!(sig == SIGHUP && keepHangup)) sigaction(sig, &dfl, nullptr);
  }

  if (ties.ownGroup) setpgid(0, 0);
#if defined(__linux__)
  // Ended with the thread that started it, which waits for it as long as the
  // process lives; a parent already gone by now is not waited for.
  prctl(PR_SET_PDEATHSIG, ties.deathSignal);
  if (getppid() != dieWith) _exit(128 + ties.deathSignal);
#else
  (void)dieWith;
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

// Sends `sig` to every process outside the group `pgid` (and other than
// this one) that holds one of the pipes named `pipes` ("pipe:[inode]"). What
// holds a program's output once its group was told to stop is a process it
// started that left the group, a daemon in a session of its own: it is part
// of the run, and would keep the run from ending.
void SignalPipeHolders(const std::vector<std::string>& pipes, pid_t pgid, int sig) {
#if defined(__linux__)
  if (pipes.empty()) return;
  const pid_t self = ::getpid();
  std::error_code ec;
  for (const auto& process : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = process.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (pid == self || ::getpgid(pid) == pgid) continue;
    std::error_code fdError;
    for (const auto& fd : std::filesystem::directory_iterator(process.path() / "fd", fdError)) {
      std::error_code linkError;
      const std::string target = std::filesystem::read_symlink(fd.path(), linkError).string();
      if (std::find(pipes.begin(), pipes.end(), target) != pipes.end()) {
        ::kill(pid, sig);
        break;
      }
    }
  }
#else
  (void)pipes, (void)pgid, (void)sig;
#endif
}

// The name under which other processes' descriptors show the pipe `fd`.
std::string PipeName(const Fd& fd) {
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) return "";
  return "pipe:[" + std::to_string(st.st_ino) + "]";
}

support::error StartError(const std::string& program, const std::string& why) {
  return support::Errorf("cannot start %q: %s", program, why);
}

// The path to start: a name without a slash is looked up on PATH; a relative
// path resolves against the working folder once the child is in it.
support::Result<std::string> ProgramPath(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  std::string path = FindExecutable(program);
  if (path.empty()) return StartError(program, "executable file not found in PATH");
  return path;
}

// "NAME=value" for each variable the child gets.
std::vector<std::string> EnvironmentStrings(const ProcessSpec& spec) {
  std::map<std::string, std::string> env;
  if (spec.inheritEnv) env = Environ();
  for (const auto& [k, v] : spec.env) env[k] = v;
  std::vector<std::string> out;
  out.reserve(env.size());
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

// Our ends of the child's standard streams (errR stays closed when stderr is
// merged into stdout).
struct ChildPipes {
  Fd inW, outR, errR;
};

// The names of the pipes that carry a program's output to us, while open.
std::vector<std::string> OutputPipeNames(const ChildPipes& pipes) {
  std::vector<std::string> names;
  for (const Fd* fd : {&pipes.outR, &pipes.errR}) {
    if (std::string name = PipeName(*fd); !name.empty()) names.push_back(std::move(name));
  }
  return names;
}

// posix_spawn's attributes and file actions, released on every way out.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawnattr_init(&attr_);
    posix_spawn_file_actions_init(&actions_);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // The child leads a process group of its own, so that cancellation reaches
  // every descendant with one kill(-pgid); it starts with no signal blocked
  // and the signals we handle back at their default, but for a hang-up this
  // process ignores (nohup). 0 or an error number.
  int SetAttributes() {
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGXFSZ, SIGINT, SIGTERM, SIGQUIT, SIGCHLD}) sigaddset(&defaults, sig);
    if (!detail::HangupIgnored()) sigaddset(&defaults, SIGHUP);
    const short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (int rc = posix_spawnattr_setflags(&attr_, flags)) return rc;
    if (int rc = posix_spawnattr_setpgroup(&attr_, 0)) return rc;
    if (int rc = posix_spawnattr_setsigmask(&attr_, &none)) return rc;
    return posix_spawnattr_setsigdefault(&attr_, &defaults);
  }

  // The streams on the given descriptors, no other descriptor of ours open,
  // and the working folder entered. 0 or an error number.
  int SetFileActions(int in, int out, int err, const char* workDir) {
    if (int rc = posix_spawn_file_actions_adddup2(&actions_, in, STDIN_FILENO)) return rc;
    if (int rc = posix_spawn_file_actions_adddup2(&actions_, out, STDOUT_FILENO)) return rc;
    if (int rc = posix_spawn_file_actions_adddup2(&actions_, err, STDERR_FILENO)) return rc;
    // Descriptors that other parts of the process opened without
    // close-on-exec (sockets, files) must not leak into the program and
    // outlive us there.
    if (int rc = posix_spawn_file_actions_addclosefrom_np(&actions_, 3)) return rc;
    return workDir == nullptr ? 0 : posix_spawn_file_actions_addchdir_np(&actions_, workDir);
  }

  const posix_spawnattr_t* attr() const { return &attr_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }

 private:
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
};

// 0 when the folder can be entered, else the reason chdir gives.
int EnterError(const char* folder) {
  struct stat st {};
  if (::stat(folder, &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  if (::access(folder, X_OK) != 0) return errno;
  return 0;
}

// The descriptors and strings a starting child takes over.
struct ChildStart {
  const ProcessSpec& spec;
  const std::string& path;
  char* const* argv;
  char* const* envp;
  const char* workDir;
  int in, out, err;
  detail::ChildTies ties{};
};

// Starts the child through posix_spawn.
support::Result<pid_t> SpawnChild(const ChildStart& c) {
  const std::string& program = c.spec.argv[0];
  SpawnSetup setup;
  int rc = setup.SetAttributes();
  if (rc == 0) rc = setup.SetFileActions(c.in, c.out, c.err, c.workDir);
  if (rc != 0) return StartError(program, std::strerror(rc));
  pid_t pid = 0;
  rc = ::posix_spawn(&pid, c.path.c_str(), setup.actions(), setup.attr(), c.argv, c.envp);
  if (rc == 0) return pid;
  // The failure's number does not say which step failed: a folder that
  // cannot be entered is named as such.
  if (c.workDir != nullptr) {
    if (int why = EnterError(c.workDir)) {
      return StartError(program, support::Sprintf("cannot enter %s: %s", c.spec.workDir, std::strerror(why)));
    }
  }
  return StartError(program, std::strerror(rc));
}

// Starts the child through fork, for a program that must die with the thread
// that started it: the death signal is set by the child itself
// (prctl(PR_SET_PDEATHSIG)), a step posix_spawn has no place for; and for one
// that stays in this process's group.
support::Result<pid_t> ForkChild(const ChildStart& c) {
  const std::string& program = c.spec.argv[0];
  Fd repR, repW;
  if (!detail::MakePipe(repR, repW)) {
    return StartError(program, support::Sprintf("cannot make pipes: %s", std::strerror(errno)));
  }
  const pid_t dieWith = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) return StartError(program, std::strerror(errno));
  if (pid == 0) {
    ExecChild(c.path.c_str(), c.argv, c.envp, c.workDir, c.in, c.out, c.err, repW.get(), c.ties, dieWith);
  }
  if (c.ties.ownGroup) ::setpgid(pid, pid);  // also here, so the group exists before we might signal it
  repW.Reset();
  StartFailure failure{};
  ssize_t got;
  do {
    got = ::read(repR.get(), &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  if (got != static_cast<ssize_t>(sizeof failure)) return pid;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  if (failure.stage == 1) {
    return StartError(program, support::Sprintf("cannot enter %s: %s", c.spec.workDir, std::strerror(failure.err)));
  }
  return StartError(program, std::strerror(failure.err));
}

// The arguments and environment of `spec` as exec takes them, made before
// the child starts: between fork and exec nothing may allocate.
class ExecStrings {
 public:
  explicit ExecStrings(const ProcessSpec& spec)
      : argv_(spec.argv), env_(EnvironmentStrings(spec)), argvC_(CStrings(argv_)), envC_(CStrings(env_)) {}
  ExecStrings(const ExecStrings&) = delete;
  ExecStrings& operator=(const ExecStrings&) = delete;

  char* const* argv() const { return argvC_.data(); }
  char* const* envp() const { return envC_.data(); }

 private:
  std::vector<std::string> argv_, env_;
  std::vector<char*> argvC_, envC_;
};

// Starts the program in a process group of its own, its streams on new
// pipes. Everything the child needs is prepared before it starts.
support::Result<pid_t> StartChild(const ProcessSpec& spec, const std::string& path, ChildPipes& pipes) {
  const ExecStrings strings(spec);
  Fd inR, outW, errW;
  if (!detail::MakePipe(inR, pipes.inW) || !detail::MakePipe(pipes.outR, outW) ||
      (!spec.mergeStderr && !detail::MakePipe(pipes.errR, errW))) {
    return StartError(spec.argv[0], support::Sprintf("cannot make pipes: %s", std::strerror(errno)));
  }
  const ChildStart start{spec,
                         path,
                         strings.argv(),
                         strings.envp(),
                         spec.workDir.empty() ? nullptr : spec.workDir.c_str(),
                         inR.get(),
                         outW.get(),
                         spec.mergeStderr ? outW.get() : errW.get()};
  if (spec.dieWithParent) return ForkChild(start);
  return SpawnChild(start);
}

}  // namespace

support::Result<pid_t> detail::StartOnOwnStreams(const ProcessSpec& spec, ChildTies ties) {
  if (spec.argv.empty() || spec.argv[0].empty()) return support::New("cannot start a process: no program given");
  QVX_TRY_ASSIGN(const std::string path, ProgramPath(spec.argv[0]));
  const ExecStrings strings(spec);
  const ChildStart start{.spec = spec,
                         .path = path,
                         .argv = strings.argv(),
                         .envp = strings.envp(),
                         .workDir = spec.workDir.empty() ? nullptr : spec.workDir.c_str(),
                         .in = STDIN_FILENO,
                         .out = STDOUT_FILENO,
                         .err = STDERR_FILENO,
                         .ties = ties};
  return ForkChild(start);
}

namespace {

// Watches a started child to its end: feeds its stdin, passes its output on,
// and on cancellation ends its group, first with SIGTERM, after the grace
// with SIGKILL.
class ChildWatch {
 public:
  ChildWatch(const ProcessSpec& spec, pid_t pid, ChildPipes& pipes, const Fd& wakeR,
             std::chrono::milliseconds killGrace, ProcessResult& result)
      : spec_(spec), pid_(pid), pipes_(pipes), wakeR_(wakeR), killGrace_(killGrace), result_(result) {
    detail::SetNonBlocking(pipes_.outR.get());
    if (pipes_.errR.valid()) detail::SetNonBlocking(pipes_.errR.get());
    detail::SetNonBlocking(pipes_.inW.get());
    if (spec_.stdinData.empty()) pipes_.inW.Reset();
    pidFd_ = OpenPidFd(pid_);
  }
  // Should a caller's sink throw, the program must not be left running
  // unattended: end its group and reap it on the way out.
  ~ChildWatch() {
    if (exited_) return;
    ::kill(-pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {}
  }
  ChildWatch(const ChildWatch&) = delete;
  ChildWatch& operator=(const ChildWatch&) = delete;

  // Runs until the child and its pipes are done; fails only when nothing can
  // be waited on any more (the group is then ended).
  support::error Run() {
    for (;;) {
      const bool pipesOpen = PipesOpen();
      if (!pipesOpen && !exited_ && !pidFd_.valid()) Reap(false);
      // A cancelled run ends only when no member of the group runs any more,
      // so the caller can rely on nothing of it going on in the background.
      const bool groupLeft = termAt_ && exited_ && !pipesOpen && GroupAlive(pid_);
      if (!pipesOpen && exited_ && !groupLeft) break;
      // After SIGKILL only a process that left the group can still hold our
      // pipes; the program itself has ended, so stop waiting for it.
      if (killAt_ && exited_ && Clock::now() - *killAt_ >= killGrace_) break;
      if (auto err = PollOnce(pipesOpen, groupLeft)) return err;
    }
    Reap(true);
    if (WIFEXITED(status_)) {
      result_.exitCode = WEXITSTATUS(status_);
    } else if (WIFSIGNALED(status_)) {
      result_.signaled = true;
      result_.exitCode = 128 + WTERMSIG(status_);
    }
    return nullptr;
  }

 private:
  static constexpr auto kTick = std::chrono::milliseconds(20);
  static constexpr auto kGroupTick = std::chrono::milliseconds(5);

  bool PipesOpen() const { return pipes_.outR.valid() || pipes_.errR.valid() || pipes_.inW.valid(); }

  // How long the next poll may sleep: until the next signal is due or, with
  // no descriptor that tells of the child's end, a short tick; -1 for ever.
  int PollTimeout(bool pipesOpen, bool groupLeft) const {
    std::optional<Clock::time_point> until;
    auto earliest = [&](Clock::time_point t) { until = until ? std::min(*until, t) : t; };
    if (termAt_ && !killAt_) earliest(*termAt_ + killGrace_);
    if (killAt_ && exited_) earliest(*killAt_ + killGrace_);
    if (!exited_ && !pidFd_.valid() && (!pipesOpen || termAt_)) earliest(Clock::now() + kTick);
    if (groupLeft) earliest(Clock::now() + kGroupTick);
    if (!until) return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60000));
  }

  // One wait for the pipes, the cancellation and the child's end, and what
  // follows from what became ready.
  support::error PollOnce(bool pipesOpen, bool groupLeft) {
    pollfd fds[5];
    nfds_t n = 0;
    int outIdx = -1, errIdx = -1, inIdx = -1, wakeIdx = -1, pidIdx = -1;
    if (pipes_.outR.valid()) fds[outIdx = static_cast<int>(n++)] = {pipes_.outR.get(), POLLIN, 0};
    if (pipes_.errR.valid()) fds[errIdx = static_cast<int>(n++)] = {pipes_.errR.get(), POLLIN, 0};
    if (pipes_.inW.valid()) fds[inIdx = static_cast<int>(n++)] = {pipes_.inW.get(), POLLOUT, 0};
    if (!termAt_) fds[wakeIdx = static_cast<int>(n++)] = {wakeR_.get(), POLLIN, 0};
    if (!exited_ && pidFd_.valid()) fds[pidIdx = static_cast<int>(n++)] = {pidFd_.get(), POLLIN, 0};

    int ready = ::poll(fds, n, PollTimeout(pipesOpen, groupLeft));
    if (ready < 0 && errno != EINTR) {
      // Nothing sensible can be waited on any more: end the group and report.
      const int err = errno;
      ::kill(-pid_, SIGKILL);
      Reap(true);
      return StartError(spec_.argv[0], support::Sprintf("cannot wait for output: %s", std::strerror(err)));
    }
    if (ready < 0) return nullptr;

    if (wakeIdx >= 0 && fds[wakeIdx].revents != 0 && !termAt_) {
      result_.canceled = true;
      termAt_ = Clock::now();
      Stop(SIGTERM);
    }
    if (termAt_ && !killAt_ && Clock::now() >= *termAt_ + killGrace_) {
      killAt_ = Clock::now();
      Stop(SIGKILL);
    }
    if (pidIdx >= 0 && fds[pidIdx].revents != 0) Reap(false);
    if (!pidFd_.valid() && (termAt_ || !pipesOpen)) Reap(false);
    if (outIdx >= 0 && fds[outIdx].revents != 0) Drain(pipes_.outR, false);
    if (errIdx >= 0 && fds[errIdx].revents != 0) Drain(pipes_.errR, true);
    if (inIdx >= 0 && fds[inIdx].revents != 0) FeedStdin(fds[inIdx].revents);
    return nullptr;
  }

  // Sends `sig` to the program's group and to the processes that left it
  // and still hold the program's output.
  void Stop(int sig) {
    ::kill(-pid_, sig);
    SignalPipeHolders(OutputPipeNames(pipes_), pid_, sig);
  }

  void Reap(bool block) {
    if (exited_) return;
    pid_t r;
    do {
      r = ::waitpid(pid_, &status_, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid_ || (r < 0 && errno == ECHILD)) exited_ = true;
  }

  void Sink(bool isErr, std::string_view chunk) {
    if (isErr) {
      if (spec_.onStderr) spec_.onStderr(chunk);
      if (spec_.captureOutput) result_.err.append(chunk);
    } else {
      if (spec_.onStdout) spec_.onStdout(chunk);
      if (spec_.captureOutput) result_.out.append(chunk);
    }
  }

  // Reads what the pipe holds now; closes it at its end or on a read error.
  void Drain(Fd& fd, bool isErr) {
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(fd.get(), buf, sizeof buf);
      if (n > 0) {
        Sink(isErr, std::string_view(buf, static_cast<size_t>(n)));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      fd.Reset();  // end of stream or a read error
      return;
    }
  }

  void FeedStdin(short revents) {
    Fd& inW = pipes_.inW;
    if (revents & (POLLERR | POLLHUP)) {
      inW.Reset();  // the child closed its stdin: the rest is not wanted
      return;
    }
    const std::string& data = spec_.stdinData;
    ssize_t w = ::write(inW.get(), data.data() + inOffset_, data.size() - inOffset_);
    if (w > 0) inOffset_ += static_cast<size_t>(w);
    if ((w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) || inOffset_ >= data.size()) {
      inW.Reset();
    }
  }

  const ProcessSpec& spec_;
  const pid_t pid_;
  ChildPipes& pipes_;
  const Fd& wakeR_;
  const std::chrono::milliseconds killGrace_;
  ProcessResult& result_;
  Fd pidFd_;
  bool exited_ = false;
  int status_ = 0;
  size_t inOffset_ = 0;
  std::optional<Clock::time_point> termAt_, killAt_;
};

}  // namespace

support::Result<ProcessResult> RunProcess(const ProcessSpec& spec, const support::Context& ctx,
                                          std::chrono::milliseconds killGrace) {
  if (spec.argv.empty() || spec.argv[0].empty()) return support::New("cannot start a process: no program given");
  const std::string& program = spec.argv[0];
  QVX_TRY_ASSIGN(std::string path, ProgramPath(program));

  ProcessResult result;
  if (ctx.Done()) {
    result.canceled = true;
    return result;
  }

  ChildPipes pipes;
  QVX_TRY_ASSIGN(const pid_t pid, StartChild(spec, path, pipes));
  // A process that has to end at once takes the program's group with it, and
  // what left the group still holding the program's output (a daemon in a
  // session of its own), as a cancellation does.
  const RunningChild running([pid, outputs = OutputPipeNames(pipes)] {
    ::kill(-pid, SIGKILL);
    SignalPipeHolders(outputs, pid, SIGKILL);
  });

  // Cancellation wakes the watch through this pipe. The callback owns the
  // write end, so it stays valid however late the callback runs.
  Fd wakeR;
  auto wakeW = std::make_shared<Fd>();
  if (!detail::MakePipe(wakeR, *wakeW)) {
    const int err = errno;
    ::kill(-pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return StartError(program, support::Sprintf("cannot make pipes: %s", std::strerror(err)));
  }
  detail::SetNonBlocking(wakeR.get());
  detail::SetNonBlocking(wakeW->get());
  auto registration = ctx.OnDone([wakeW] {
    char c = 1;
    ssize_t n = ::write(wakeW->get(), &c, 1);
    (void)n;
  });

  SigpipeGuard sigpipeGuard;
  ChildWatch watch(spec, pid, pipes, wakeR, killGrace, result);
  QVX_TRY(watch.Run());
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
  return {"/bin/sh", (support::Utf8Path(folder) / support::Utf8Path(base)).string()};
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
