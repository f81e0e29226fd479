// Internal to the platform layer on Windows: files only their owner may open.
// A file that holds the account's key is written with the mode 0600 on POSIX;
// here the same mode gives it an access list that names the user the program
// runs as and no one else, and that takes nothing from its folder, so that
// neither a shared folder's entries nor an administrator's defaults open it
// to others.
#pragma once

#ifdef _WIN32

#include <string>
#include <vector>

#include "platform/win_util_windows.h"

namespace quorvex::platform::detail {

// Whether the permission bits keep everyone but the owner out (no group or
// other bits): such a file gets the owner-only access list here.
constexpr bool IsOwnerOnlyMode(unsigned mode) {
  return (mode & 077u) == 0;
}

// The owner-only security descriptor: one entry granting the current user
// every right on the file, protected from the folder's inherited entries.
// Neither copied nor moved: its parts point into one another.
class OwnerOnlySecurity {
 public:
  OwnerOnlySecurity();
  OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
  OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;

  // Empty when the descriptor was built; else why it was not.
  const std::string& error() const { return error_; }
  // For CreateFileW: a file it creates gets the list.
  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }
  // Gives an open file (opened with WRITE_DAC) the list in place of its own;
  // an empty text, or why it failed.
  std::string ApplyTo(HANDLE file);

 private:
  PACL Acl() { return reinterpret_cast<PACL>(acl_.data()); }

  std::string error_;
  std::vector<DWORD> user_;  // TOKEN_USER, DWORD-aligned as a SID must be
  std::vector<DWORD> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace quorvex::platform::detail

#endif  // _WIN32
