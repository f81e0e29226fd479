#include "common/private_file.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// windows.h must come first.
#include <aclapi.h>
#include <sddl.h>
#else
#include <sys/stat.h>
#endif

#include <cstdio>
#include <vector>

namespace quorvex::testing {

#ifdef _WIN32

namespace {

constexpr const char* kSystemAccount = "S-1-5-18";

std::wstring Widen(const std::string& text) {
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string SidText(PSID sid) {
  LPSTR text = nullptr;
  if (!::ConvertSidToStringSidA(sid, &text)) return "<unreadable SID>";
  std::string out(text);
  ::LocalFree(text);
  return out;
}

// The SID of the user the test runs as, in its text form.
std::string CurrentUser() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<DWORD> buffer(size / sizeof(DWORD) + 1);
  std::string sid;
  if (::GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size() * sizeof(DWORD)),
                            &size)) {
    sid = SidText(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
  }
  ::CloseHandle(token);
  return sid;
}

}  // namespace

std::string WhyNotPrivate(const std::string& path) {
  // Opened the way an ordinary reader opens it: the owner may always read
  // the list, whatever the list says.
  HANDLE file = ::CreateFileW(Widen(path).c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "cannot open " + path + " to read its access list";
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD code =
      ::GetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &descriptor);
  ::CloseHandle(file);
  if (code != ERROR_SUCCESS) return "cannot read the access list of " + path;

  // Wine keeps no access list of its own: it describes a file from its Unix
  // bits, with an entry for the system account and no protection flag. The
  // entries themselves (inherited ones among them) tell who may open it.
  std::string why;
  const std::string user = CurrentUser();
  if (dacl == nullptr) {
    why = "no access list: everyone may open it";
  } else {
    std::string entries;
    bool userIn = false, othersIn = false;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
      void* ace = nullptr;
      if (!::GetAce(dacl, i, &ace)) {
        why = "cannot read entry " + std::to_string(i);
        break;
      }
      const auto* header = static_cast<ACE_HEADER*>(ace);
      std::string who = "an entry of type " + std::to_string(header->AceType);
      if (header->AceType == ACCESS_ALLOWED_ACE_TYPE) {
        const std::string sid = SidText(reinterpret_cast<PSID>(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart));
        who = "allowed " + sid;
        userIn = userIn || sid == user;
        othersIn = othersIn || (sid != user && sid != kSystemAccount);
      } else if (header->AceType != ACCESS_DENIED_ACE_TYPE) {
        othersIn = true;
      }
      entries += (entries.empty() ? "" : ", ") + who;
    }
    if (why.empty() && (othersIn || !userIn)) {
      why = "its access list has " + entries + "; the current user is " + user;
    }
  }
  ::LocalFree(descriptor);
  return why;
}

#else

std::string WhyNotPrivate(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "cannot stat " + path;
  const unsigned mode = st.st_mode & 07777;
  if (mode == 0600) return {};
  char text[16];
  std::snprintf(text, sizeof text, "%04o", mode);
  return std::string("its mode is ") + text + ", not 0600";
}

#endif

}  // namespace quorvex::testing
