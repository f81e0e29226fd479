/*
 * Gives InputFile and OutputFile their Windows bodies, holding a HANDLE in the intptr_t handle_
 * and turning it back with AsHandle. ReadAt names its position in an OVERLAPPED on each call
 * rather than moving to it first; OutputFile leaves opening to detail::OpenForWrite. Windows has
 * no permission bits: Info derives them from the file's attributes and SetMode does nothing.
 */
#ifdef _WIN32

#include <utility>

#include "platform/file_io.h"
#include "platform/win_util_windows.h"
#include "support/format.h"

namespace quorvex::platform {

using detail::SystemErrorText;
using detail::Widen;

namespace {

HANDLE AsHandle(intptr_t h) {
  return reinterpret_cast<HANDLE>(h);
}

}  // namespace

support::Result<InputFile> InputFile::Open(const std::string& path) {
  // Sharing read, write and delete lets other programs go on reading, writing or removing the file
  // while it is open here.
  HANDLE h = ::CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return detail::PathFailure("open", path, ::GetLastError());
  return InputFile(path, reinterpret_cast<intptr_t>(h));
}

void InputFile::Close() {
  if (handle_ != -1) ::CloseHandle(AsHandle(handle_));
  handle_ = -1;
}

support::Result<size_t> InputFile::ReadAt(uint64_t offset, char* buf, size_t n) const {
  size_t done = 0;
  while (done < n) {
    OVERLAPPED at{};
    const uint64_t pos = offset + done;
    // The 64-bit position is split into the two DWORDs the OVERLAPPED takes: 0x100000005 gives
    // Offset 5 and OffsetHigh 1.
    at.Offset = static_cast<DWORD>(pos & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(pos >> 32);
    // ReadFile counts in a DWORD, so one call asks for at most 0x40000000 bytes (1 GiB); reading 3
    // GiB takes at least three calls.
    const DWORD want = (n - done) > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n - done);
    DWORD got = 0;
    if (!::ReadFile(AsHandle(handle_), buf + done, want, &got, &at)) {
      const DWORD code = ::GetLastError();
      // A read at or past the end stops the loop and returns what was read, not an error.
      if (code == ERROR_HANDLE_EOF) break;
      return detail::PathFailure("read", path_, code);
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

support::Result<FileInfo> InputFile::Info() const {
  BY_HANDLE_FILE_INFORMATION data{};
  if (!::GetFileInformationByHandle(AsHandle(handle_), &data))
    return detail::PathFailure("stat", path_, ::GetLastError());
  FileInfo info;
  const bool dir = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info.type = dir ? FileType::Directory : FileType::Regular;
  // Size joins the two 32-bit halves; for a read-only file the write bits are then cleared,
  // turning 0644 into 0444.
  info.size = dir ? 0 : (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  info.mode = dir ? 0755 : 0644;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) info.mode &= ~0222u;
  info.mtime = detail::UnixSeconds(data.ftLastWriteTime);
  return info;
}

support::Result<OutputFile> OutputFile::Open(const std::string& path, unsigned mode, ExistingFile existing) {
  const detail::WriteOpen how = existing == ExistingFile::Append            ? detail::WriteOpen::Append
                                : existing == ExistingFile::ReplaceKeepMode ? detail::WriteOpen::ReplaceKeepMode
                                                                            : detail::WriteOpen::Replace;
  std::string error;
  detail::Handle h = detail::OpenForWrite(path, mode, how, error);
  if (!h.valid()) return support::New(error);
  return OutputFile(path, reinterpret_cast<intptr_t>(h.Release()));
}

support::Result<OutputFile> OutputFile::Create(const std::string& path, unsigned mode) {
  return Open(path, mode, ExistingFile::Replace);
}

support::error OutputFile::Write(std::string_view data) {
  if (handle_ == -1) return support::Errorf("write %s: file already closed", path_);
  while (!data.empty()) {
    // Writes go in the same 1 GiB chunks; a short write only drops what went out, and the rest is
    // written next time round.
    const DWORD chunk = data.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(data.size());
    DWORD written = 0;
    if (!::WriteFile(AsHandle(handle_), data.data(), chunk, &written, nullptr))
      return detail::PathFailure("write", path_, ::GetLastError());
    data.remove_prefix(written);
  }
  return nullptr;
}

support::error OutputFile::SetMode(unsigned) {
  return nullptr;
}

support::error OutputFile::Close() {
  if (handle_ == -1) return nullptr;
  // handle_ is cleared before CloseHandle, so a later Close or the destructor does nothing even
  // when closing fails.
  HANDLE h = AsHandle(std::exchange(handle_, -1));
  if (!::CloseHandle(h)) return detail::PathFailure("close", path_, ::GetLastError());
  return nullptr;
}

}  // namespace quorvex::platform

#endif  // _WIN32
