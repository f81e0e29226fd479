// What a test expects in the form of the system it runs on: a path with the
// system's own separators, permission bits as a file keeps them, and the
// variable that names the user's home.
#pragma once

#include <filesystem>
#include <string>

namespace quorvex::testing {

// `path` with the system's own separators: unchanged on POSIX, so that there
// a comparison of two paths stays a comparison of their exact text.
inline std::string Native(const std::string& path) {
  return std::filesystem::path(path).make_preferred().string();
}

// The permission bits a file written with `mode` reads back with. Windows
// keeps only a read-only mark, which every user's bits show: a writable file
// reads as 0666, a read-only one as 0444.
inline std::filesystem::perms KeptMode(std::filesystem::perms mode) {
#ifdef _WIN32
  using std::filesystem::perms;
  return (mode & perms::owner_write) != perms::none ? perms(0666) : perms(0444);
#else
  return mode;
#endif
}

// Whether the tests run on the Windows build.
#ifdef _WIN32
inline constexpr bool kWindows = true;
#else
inline constexpr bool kWindows = false;
#endif

// What separates the folders of a search path (PATH).
inline constexpr char kPathListSeparator = kWindows ? ';' : ':';

// The variable the platform layer reads the user's home from.
#ifdef _WIN32
inline constexpr const char* kHomeVariable = "USERPROFILE";
#else
inline constexpr const char* kHomeVariable = "HOME";
#endif

}  // namespace quorvex::testing
