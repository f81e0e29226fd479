// Internal to the platform layer on Windows: text conversion between our
// UTF-8 strings and the UTF-16 of the system calls, owned handles, and error
// texts.
#pragma once

#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// windows.h names ReplaceFileA/W through this macro; the layer's own
// ReplaceFile (files.h) must keep its name.
#undef ReplaceFile

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "support/error.h"

namespace quorvex::platform::detail {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);
// `s` with letters in lower case.
std::wstring Lower(std::wstring s);
// Quotes one argument by the rules with which programs split their command
// line (CommandLineToArgvW and the C runtime).
std::wstring ArgvQuote(const std::wstring& arg);
// The system's text for an error code (GetLastError()).
std::string SystemErrorText(DWORD code);
// A system call on a path that failed, as every file function reports it:
// "<op> <path>: <the system's text for `code`>".
support::error PathFailure(std::string_view op, std::string_view path, DWORD code);
// A file time (100 ns ticks since 1601) in whole seconds since 1970; 0
// before 1970.
int64_t UnixSeconds(const FILETIME& ft);

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(Handle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      Reset();
      h_ = std::exchange(o.h_, nullptr);
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { Reset(); }

  HANDLE get() const { return h_; }
  bool valid() const { return h_ != nullptr; }
  // Gives up ownership: the handle is the caller's to close.
  HANDLE Release() { return std::exchange(h_, nullptr); }
  void Reset() {
    if (h_) ::CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

// What OpenForWrite does with a file already at the path.
enum class WriteOpen {
  Replace,          // emptied, and made owner-only when `mode` asks for it
  ReplaceKeepMode,  // emptied; its access list stays
  Append,           // written at its end; its access list stays
};

// Opens `path` for writing on the entry itself, so that a link at its name is
// seen and refused instead of followed, and only when it is a file on disk
// (or none is there and `create` holds). A file it creates with an owner-only
// `mode` (owner_only_windows.h) gets the owner-only access list from the
// start; other bits of `mode` mean nothing here. Appended files keep their
// content; others are emptied once the checks have passed. The handle is not
// inheritable; on failure `error` holds the message.
Handle OpenForWrite(const std::string& path, unsigned mode, WriteOpen how, std::string& error, bool create = true);

}  // namespace quorvex::platform::detail

#endif  // _WIN32
