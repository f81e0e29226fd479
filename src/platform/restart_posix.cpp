#ifndef _WIN32

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

support::Result<int> RunAttached(const std::vector<std::string>& argv,
                                 const std::map<std::string, std::string>& extraEnv) {
  if (argv.empty()) return support::New("no program to run");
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

  // As system() does: the child gets the default dispositions, this process
  // ignores interrupt and quit until the child has ended.
  struct sigaction ignore {
  }, oldInt{}, oldQuit{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGINT, &ignore, &oldInt);
  sigaction(SIGQUIT, &ignore, &oldQuit);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGQUIT);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = 0;
  int rc = posix_spawn(&pid, cargv[0], nullptr, &attr, cargv.data(), cenv.data());
  posix_spawnattr_destroy(&attr);

  support::error failure;
  int exitStatus = 1;
  if (rc != 0) {
    failure = support::Errorf("cannot start %s: %s", argv[0], std::strerror(rc));
  } else {
    int status = 0;
    pid_t waited;
    do {
      waited = waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited < 0) {
      failure = support::Errorf("waiting for %s: %s", argv[0], std::strerror(errno));
    } else if (WIFEXITED(status)) {
      exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      exitStatus = 128 + WTERMSIG(status);
    }
  }
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGQUIT, &oldQuit, nullptr);
  QVX_TRY(failure);
  return exitStatus;
}

}  // namespace quorvex::platform

#endif  // !_WIN32
