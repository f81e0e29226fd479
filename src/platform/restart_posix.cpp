#ifndef _WIN32

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#if defined(__APPLE__)
#include <crt_externs.h>
#elif defined(__FreeBSD__)
#include <sys/sysctl.h>
#include <sys/types.h>
#endif

#include "platform/fd_posix.h"
#include "platform/restart.h"
#include "platform/system.h"
#include "support/format.h"

namespace quorvex::platform {

support::Result<std::vector<std::string>> ProcessArguments() {
#if defined(__APPLE__)
  std::vector<std::string> args;
  int argc = *_NSGetArgc();
  char** argv = *_NSGetArgv();
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
#elif defined(__FreeBSD__)
  int mib[4] = {CTL_KERN, KERN_PROC, KERN_PROC_ARGS, -1};
  size_t len = 0;
  if (sysctl(mib, 4, nullptr, &len, nullptr, 0) != 0)
    return support::Errorf("cannot read the arguments: %s", std::strerror(errno));
  std::string raw(len, '\0');
  if (sysctl(mib, 4, raw.data(), &len, nullptr, 0) != 0)
    return support::Errorf("cannot read the arguments: %s", std::strerror(errno));
  raw.resize(len);
#else
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  if (!in) return support::Errorf("cannot read /proc/self/cmdline: %s", std::strerror(errno));
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
#endif
#if !defined(__APPLE__)
  // NUL-terminated arguments, one after the other.
  std::vector<std::string> args;
  size_t start = 0;
  while (start < raw.size()) {
    size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    args.emplace_back(raw.substr(start, end - start));
    start = end + 1;
  }
  return args;
#endif
}

namespace {

// The child that RunAttached waits for, for the signal handler below (only
// global state reaches a handler). A terminate or hang-up signal that
// arrives before the child exists is kept in gPendingSignal and sent as soon
// as it does.
std::atomic<pid_t> gAttachedChild{0};
std::atomic<int> gPendingSignal{0};
static_assert(std::atomic<pid_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the handler needs lock-free atomics");

extern "C" void ForwardToAttachedChild(int sig) {
  const int saved = errno;
  gPendingSignal.store(sig);
  const pid_t child = gAttachedChild.load();
  if (child > 0) {
    gPendingSignal.store(0);
    ::kill(child, sig);
  }
  errno = saved;
}

// The dispositions RunAttached sets while it waits, put back when it ends.
class ScopedDispositions {
 public:
  ScopedDispositions() {
    // As system() does: interrupt and quit reach the child from the
    // console, this process ignores them.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGINT, &ignore, &old_[0]);
    ::sigaction(SIGQUIT, &ignore, &old_[1]);
    // Terminate and hang-up are meant for the program, which is now the
    // child: they are passed on to it rather than leaving it to run alone.
    struct sigaction forward {};
    forward.sa_handler = ForwardToAttachedChild;
    sigemptyset(&forward.sa_mask);
    forward.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &forward, &old_[2]);
    ::sigaction(SIGHUP, &forward, &old_[3]);
  }
  ~ScopedDispositions() {
    const int signals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
    for (size_t i = 0; i < std::size(signals); ++i) ::sigaction(signals[i], &old_[i], nullptr);
  }
  ScopedDispositions(const ScopedDispositions&) = delete;
  ScopedDispositions& operator=(const ScopedDispositions&) = delete;

 private:
  struct sigaction old_[4]{};
};

}  // namespace

support::Result<int> RunAttached(const std::vector<std::string>& argv,
                                 const std::map<std::string, std::string>& extraEnv) {
  if (argv.empty()) return support::New("no program to run");
  // Everything the child needs is made before the fork: between fork and
  // exec only calls that are safe in a copy of a threaded process are made.
  std::vector<char*> cargv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);

  std::map<std::string, std::string> env = Environ();
  for (const auto& [k, v] : extraEnv) env[k] = v;
  std::vector<std::string> entries;
  for (const auto& [k, v] : env) entries.push_back(k + "=" + v);
  std::vector<char*> cenv;
  for (auto& e : entries) cenv.push_back(e.data());
  cenv.push_back(nullptr);

  // The child reports a failed exec through this pipe; a successful exec
  // closes it.
  detail::Fd errR, errW;
  if (!detail::MakePipe(errR, errW)) return support::Errorf("cannot start %s: %s", argv[0], std::strerror(errno));

  ScopedDispositions dispositions;
  gPendingSignal.store(0);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return support::Errorf("cannot start %s: %s", argv[0], std::strerror(errno));
  if (pid == 0) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
#if defined(__linux__)
    // Should this process die without passing a signal on (a kill -9), the
    // child is told as well instead of running on alone.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(128 + SIGTERM);
#endif
    ::execve(cargv[0], cargv.data(), cenv.data());
    const int code = errno;
    ssize_t n = ::write(errW.get(), &code, sizeof code);
    (void)n;
    ::_exit(127);
  }
  gAttachedChild.store(pid);
  if (const int sig = gPendingSignal.exchange(0)) ::kill(pid, sig);
  errW.Reset();

  int execError = 0;
  ssize_t got;
  do {
    got = ::read(errR.get(), &execError, sizeof execError);
  } while (got < 0 && errno == EINTR);

  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  gAttachedChild.store(0);

  if (got == static_cast<ssize_t>(sizeof execError)) {
    return support::Errorf("cannot start %s: %s", argv[0], std::strerror(execError));
  }
  if (waited < 0) return support::Errorf("waiting for %s: %s", argv[0], std::strerror(errno));
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

}  // namespace quorvex::platform

#endif  // !_WIN32
