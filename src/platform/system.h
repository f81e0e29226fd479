// Facts about the running system and one consistent view of the process
// environment.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace quorvex::platform {

// "linux", "darwin", "windows", "freebsd": the names used in download keys.
std::string OSName();
// "amd64", "arm64", "386", "arm".
std::string ArchName();
// Absolute path of the running executable (/proc/self/exe here). After the
// file was replaced while running, still the path it was started from.
support::Result<std::string> ExecutablePath();

// The arguments after the program's name, as UTF-8: `argv` itself here; on
// Windows the wide command line, since `argv` there is in the ANSI code page,
// which cannot hold every character a user may type.
std::vector<std::string> CommandArguments(int argc, char** argv);

// The process environment. These calls are serialised among themselves, so a
// child started by RunProcess always sees a whole, consistent environment.
std::optional<std::string> GetEnv(std::string_view name);
void SetEnv(std::string_view name, std::string_view value);
void UnsetEnv(std::string_view name);
std::map<std::string, std::string> Environ();

// Where a component reads environment variables. Components that read them
// take one of these, so a test can hand over a table instead of the process
// environment.
class Environment {
 public:
  virtual ~Environment() = default;
  // The variable's value, or nullopt when it is not set.
  virtual std::optional<std::string> Get(std::string_view name) const = 0;
};

// The process environment (GetEnv).
const Environment& ProcessEnvironment();

// The user's home folder ($HOME, else the password database); empty if unknown.
std::string HomeDir();
// The path of the system temporary folder ($TMPDIR, else the system default).
// For a private folder of one's own, see TempFolder (temp_folder.h).
std::string SystemTempDir();
// The user's own folder for data a program may rebuild at any time: here
// $XDG_CACHE_HOME when it is an absolute path, else ~/.cache (on macOS
// ~/Library/Caches); on Windows the local application-data folder. Empty
// when no such folder is known.
std::string UserCacheDir();

}  // namespace quorvex::platform
