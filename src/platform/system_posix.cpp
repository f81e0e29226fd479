/*
 * Answers the system.h queries on POSIX systems. The OS and architecture names are fixed at
 * compile time from predefined macros, and the executable path comes from each system's own call.
 * Environment reads and writes go through getenv, setenv, unsetenv and environ, each under the
 * shared EnvMutex, so no call reads the environment while another changes it. The folder lookups
 * build on GetEnv and fall back to the password database or to fixed paths.
 */
#ifndef _WIN32

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#elif defined(__FreeBSD__)
#include <sys/sysctl.h>
#include <sys/types.h>
#endif

#include "platform/env_lock.h"
#include "platform/system.h"
#include "support/format.h"

extern char** environ;

namespace quorvex::platform {

std::string OSName() {
#if defined(__linux__)
  return "linux";
#elif defined(__APPLE__)
  return "darwin";
#elif defined(__FreeBSD__)
  return "freebsd";
#else
  return "unknown";
#endif
}

std::string ArchName() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__i386__)
  return "386";
#elif defined(__arm__)
  return "arm";
#else
  return "unknown";
#endif
}

std::vector<std::string> CommandArguments(int argc, char** argv) {
  // Skips argv[0], the program's name; with argc 0 the range is empty.
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

support::Result<std::string> ExecutablePath() {
#if defined(__APPLE__)
  uint32_t size = 0;
  // A first call with no buffer fails but stores the size needed; one extra byte is allocated for
  // the terminator.
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buf(size + 1);
  if (_NSGetExecutablePath(buf.data(), &size) != 0) return support::New("cannot find the running executable");
  char resolved[PATH_MAX];
  // realpath turns a relative or symlinked path into an absolute one.
  if (!realpath(buf.data(), resolved)) {
    return support::Errorf("cannot resolve the running executable: %s", std::strerror(errno));
  }
  return std::string(resolved);
#elif defined(__FreeBSD__)
  // The -1 names the calling process.
  int mib[4] = {CTL_KERN, KERN_PROC, KERN_PROC_PATHNAME, -1};
  char buf[PATH_MAX];
  size_t len = sizeof(buf);
  if (sysctl(mib, 4, buf, &len, nullptr, 0) != 0) {
    return support::Errorf("cannot find the running executable: %s", std::strerror(errno));
  }
  return std::string(buf);
#else
  std::vector<char> buf(256);
  for (;;) {
    // readlink neither terminates the buffer nor reports truncation, so a result that fills the
    // whole buffer may be cut off. The buffer then doubles (256, 512, 1024…) until the link fits
    // with room to spare.
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return support::Errorf("cannot read /proc/self/exe: %s", std::strerror(errno));
    if (static_cast<size_t>(n) < buf.size()) {
      std::string path(buf.data(), static_cast<size_t>(n));
      // Once the file was replaced (by an update) the link names the old,
      // unlinked image; the path itself now holds the new file, which is what
      // a restart wants.
      constexpr std::string_view kDeleted = " (deleted)";
      // The length check keeps a path that consists only of the suffix.
      if (path.size() > kDeleted.size() && path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
      return path;
    }
    buf.resize(buf.size() * 2);
  }
#endif
}

std::optional<std::string> GetEnv(std::string_view name) {
  std::lock_guard lock(EnvMutex());
  // The value is copied while the lock is held, since a later setenv may replace the storage that
  // getenv pointed into.
  const char* v = std::getenv(std::string(name).c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

void SetEnv(std::string_view name, std::string_view value) {
  std::lock_guard lock(EnvMutex());
  setenv(std::string(name).c_str(), std::string(value).c_str(), 1);
}

void UnsetEnv(std::string_view name) {
  std::lock_guard lock(EnvMutex());
  unsetenv(std::string(name).c_str());
}

std::map<std::string, std::string> Environ() {
  std::lock_guard lock(EnvMutex());
  std::map<std::string, std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    size_t eq = entry.find('=');
    // Entries with no '=' or with an empty name are skipped.
    if (eq == std::string_view::npos || eq == 0) continue;
    // The first of duplicate names wins, as getenv sees it.
    out.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  return out;
}

std::string HomeDir() {
  if (auto home = GetEnv("HOME"); home && !home->empty()) return *home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when there is no fixed limit, so 16384 bytes are used instead.
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  // getpwuid_r returns 0 with found left null when the user has no entry, so both are checked.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir) {
    return found->pw_dir;
  }
  return "";
}

std::string SystemTempDir() {
  if (auto dir = GetEnv("TMPDIR"); dir && !dir->empty()) return *dir;
  return "/tmp";
}

std::string UserCacheDir() {
  // A relative XDG_CACHE_HOME is ignored, and the lookup falls through to the home folder.
  if (auto dir = GetEnv("XDG_CACHE_HOME"); dir && !dir->empty() && dir->front() == '/') return *dir;
  const std::string home = HomeDir();
  if (home.empty()) return "";
#ifdef __APPLE__
  return home + "/Library/Caches";
#else
  return home + "/.cache";
#endif
}

}  // namespace quorvex::platform

#endif  // !_WIN32
