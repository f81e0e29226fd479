/*
 * Implements DurableFile with Win32 handles stored in the handle field, -1 meaning closed.
 * CreateUnique tries random names with CREATE_NEW, under an owner-only security descriptor when
 * the mode asks for one. Write hands data to WriteFile in bounded chunks, SyncAndClose flushes
 * before closing, and SetMode does nothing.
 */
#ifdef _WIN32

#include <optional>
#include <random>
#include <utility>

#include "platform/durable_file.h"
#include "platform/owner_only_windows.h"
#include "platform/win_util_windows.h"
#include "support/format.h"

namespace quorvex::platform {

support::Result<DurableFile> DurableFile::CreateUnique(const std::string& folder, std::string_view prefix,
                                                       unsigned mode) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // An owner-only file is private from its creation: the rename that puts it
  // in place keeps its access list.
  std::optional<detail::OwnerOnlySecurity> security;
  // The security descriptor is built before any attempt; if it cannot be made, no file is created.
  if (detail::IsOwnerOnlyMode(mode)) {
    security.emplace();
    if (!security->error().empty()) return support::Errorf("cannot create a file in %s: %s", folder, security->error());
  }
  std::random_device rd;
  std::string base = folder.empty() ? "." : folder;
  if (base.back() != '\\' && base.back() != '/') base += '\\';
  // Up to 100 names are tried. Only a clash with an existing name moves on; any other error ends
  // the search. Each name gets six characters from 62 letters and digits, since sizeof minus one
  // leaves out the terminating null.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = base + std::string(prefix);
    for (int i = 0; i < 6; ++i) path += kLetters[rd() % (sizeof(kLetters) - 1)];
    // Share mode 0 keeps other opens out while the handle is held.
    HANDLE h = ::CreateFileW(detail::Widen(path).c_str(), GENERIC_WRITE, 0, security ? security->attributes() : nullptr,
                             CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) return DurableFile(std::move(path), reinterpret_cast<intptr_t>(h));
    DWORD code = ::GetLastError();
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS)
      return support::Errorf("cannot create a file in %s: %s", folder, detail::SystemErrorText(code));
  }
  return support::Errorf("cannot create a file in %s: no free name", folder);
}

void DurableFile::Close() {
  if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

support::error DurableFile::Write(std::string_view data) {
  if (handle_ == -1) return support::Errorf("write %s: file is closed", path_);
  while (!data.empty()) {
    // WriteFile takes a DWORD count, so each call is capped at 0x40000000 bytes and the rest goes
    // in later rounds.
    DWORD chunk = data.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(data.size());
    DWORD written = 0;
    if (!::WriteFile(reinterpret_cast<HANDLE>(handle_), data.data(), chunk, &written, nullptr))
      return support::Errorf("write %s: %s", path_, detail::SystemErrorText(::GetLastError()));
    data.remove_prefix(written);
  }
  return nullptr;
}

support::error DurableFile::SetMode(unsigned) {
  return nullptr;
}

support::error DurableFile::SyncAndClose() {
  if (handle_ == -1) return support::Errorf("sync %s: file is closed", path_);
  // The handle is taken before flushing, so the file counts as closed whatever happens; only a
  // flush failure is reported.
  HANDLE h = reinterpret_cast<HANDLE>(std::exchange(handle_, -1));
  BOOL synced = ::FlushFileBuffers(h);
  DWORD code = synced ? 0 : ::GetLastError();
  ::CloseHandle(h);
  if (!synced) return support::Errorf("sync %s: %s", path_, detail::SystemErrorText(code));
  return nullptr;
}

void DurableFile::Remove() {
  Close();
  if (!path_.empty()) ::DeleteFileW(detail::Widen(path_).c_str());
}

}  // namespace quorvex::platform

#endif  // _WIN32
