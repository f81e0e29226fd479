/*
 * Builds a security descriptor whose access list grants FILE_ALL_ACCESS only to the user of this
 * process's token and takes no inherited entries. The constructor reads the token's user SID into
 * user_ and sizes acl_ for one allowed entry for that SID. It then points descriptor_ and
 * attributes_ at these buffers. Each failing step sets error_ and stops. ApplyTo returns that
 * error when building failed; otherwise it sets the list on an already open file.
 */
#ifdef _WIN32

#include "platform/owner_only_windows.h"

#include <aclapi.h>

namespace quorvex::platform::detail {

OwnerOnlySecurity::OwnerOnlySecurity() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    error_ = "cannot read the current user: " + SystemErrorText(::GetLastError());
    return;
  }
  const Handle owned(token);
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  // Whole DWORDs plus one, so the buffer holds at least `size` bytes.
  user_.resize(size / sizeof(DWORD) + 1);
  if (size == 0 ||
      !::GetTokenInformation(token, TokenUser, user_.data(), static_cast<DWORD>(user_.size() * sizeof(DWORD)), &size)) {
    error_ = "cannot read the current user: " + SystemErrorText(::GetLastError());
    return;
  }
  PSID user = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;

  // The entry's trailing SidStart DWORD is overlaid by the SID itself, hence one DWORD is taken
  // off before adding the SID's length.
  const DWORD aclSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + ::GetLengthSid(user);
  acl_.resize(aclSize / sizeof(DWORD) + 1);
  if (!::InitializeAcl(Acl(), static_cast<DWORD>(acl_.size() * sizeof(DWORD)), ACL_REVISION) ||
      !::AddAccessAllowedAce(Acl(), ACL_REVISION, FILE_ALL_ACCESS, user) ||
      !::InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
      !::SetSecurityDescriptorDacl(&descriptor_, TRUE, Acl(), FALSE) ||
      !::SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    error_ = "cannot build an owner-only access list: " + SystemErrorText(::GetLastError());
    return;
  }
  attributes_.nLength = sizeof(attributes_);
  attributes_.lpSecurityDescriptor = &descriptor_;
  attributes_.bInheritHandle = FALSE;
}

std::string OwnerOnlySecurity::ApplyTo(HANDLE file) {
  if (!error_.empty()) return error_;
  const DWORD code =
      ::SetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                        nullptr, Acl(), nullptr);
  return code == ERROR_SUCCESS ? std::string() : "cannot make the file private: " + SystemErrorText(code);
}

}  // namespace quorvex::platform::detail

#endif  // _WIN32
