#ifndef _WIN32

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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

#include "platform/child_posix.h"
#include "platform/hangup_posix.h"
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
    // child: they are passed on to it rather than leaving it to run alone. A
    // hang-up this process ignores (nohup) stays ignored, here and there.
    struct sigaction forward {};
    forward.sa_handler = ForwardToAttachedChild;
    sigemptyset(&forward.sa_mask);
    forward.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &forward, &old_[2]);
    ::sigaction(SIGHUP, detail::HangupIgnored() ? nullptr : &forward, &old_[3]);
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

// The child's exit status, once it has ended: 128+signal for one a signal ended.
support::Result<int> WaitForExit(pid_t pid, const std::string& program) {
  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited < 0) return support::Errorf("waiting for %s: %s", program, std::strerror(errno));
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

}  // namespace

support::Result<int> RunAttached(const std::vector<std::string>& argv,
                                 const std::map<std::string, std::string>& extraEnv) {
  if (argv.empty()) return support::New("no program to run");
  const ProcessSpec spec{.argv = argv, .env = extraEnv};
  // The program takes this one's place: it stays in the console's process
  // group, and is asked to end (not killed) should this process die without
  // passing a signal on (a kill -9).
  const detail::ChildTies ties{.ownGroup = false, .deathSignal = SIGTERM};
  ScopedDispositions dispositions;
  gPendingSignal.store(0);
  QVX_TRY_ASSIGN(const pid_t pid, detail::StartOnOwnStreams(spec, ties));
  gAttachedChild.store(pid);
  if (const int sig = gPendingSignal.exchange(0)) ::kill(pid, sig);
  auto status = WaitForExit(pid, argv[0]);
  gAttachedChild.store(0);
  return status;
}

}  // namespace quorvex::platform

#endif  // !_WIN32
