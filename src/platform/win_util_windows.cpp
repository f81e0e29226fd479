/*
 * Windows helpers shared by the platform layer: UTF-8 and UTF-16 conversion, system error texts,
 * FILETIME to Unix seconds, lower-casing, command-line quoting, and opening a file for writing.
 * OpenForWrite joins these together. It builds owner-only security when the mode asks for it,
 * opens without following links, rejects links and anything that is not a disk file, truncates
 * unless appending, and re-applies the access list to a file that already existed.
 */
#ifdef _WIN32

#include "platform/win_util_windows.h"

#include <algorithm>
#include <optional>
#include <cstdio>
#include <cwctype>

#include "platform/owner_only_windows.h"
#include "support/format.h"

namespace quorvex::platform::detail {

std::wstring Widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  // A first call with a null buffer returns the needed length, and the second fills a buffer of
  // exactly that size.
  int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::string SystemErrorText(DWORD code) {
  wchar_t* buf = nullptr;
  // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the text, which is why the address of
  // buf is passed cast to wchar_t*. The buffer is released with LocalFree at the end.
  DWORD n =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (n > 0 && buf) {
    text = Narrow(std::wstring_view(buf, n));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) text.pop_back();
  } else {
    char hex[16];
    // A code with no system text gives, for example, "error 0x80070005".
    std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
    text = std::string("error ") + hex;
  }
  if (buf) ::LocalFree(buf);
  return text;
}

support::error PathFailure(std::string_view op, std::string_view path, DWORD code) {
  return support::Errorf("%s %s: %s", std::string(op), std::string(path), SystemErrorText(code));
}

int64_t UnixSeconds(const FILETIME& ft) {
  // For example, 116444736000000000 plus 10000000 ticks gives 1. Any time before 1970 gives 0
  // rather than a negative count.
  const uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  constexpr uint64_t kEpochDelta = 116444736000000000ULL;  // 1601 -> 1970 in 100 ns ticks
  if (ticks < kEpochDelta) return 0;
  return static_cast<int64_t>((ticks - kEpochDelta) / 10000000ULL);
}

std::wstring Lower(std::wstring s) {
  // towlower handles each UTF-16 unit on its own.
  std::transform(s.begin(), s.end(), s.begin(), [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
  return s;
}

std::wstring ArgvQuote(const std::wstring& arg) {
  // A non-empty argument with no blank, tab, newline, vertical tab or quote is returned as is. An
  // empty one becomes a pair of quotes.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  // Backslashes are doubled only before a quote or the closing quote. So a\"b becomes "a\\\"b" and
  // `my dir\` becomes "my dir\\", while other backslashes stay single.
  for (auto it = arg.begin();; ++it) {
    size_t backslashes = 0;
    while (it != arg.end() && *it == L'\\') {
      ++it;
      ++backslashes;
    }
    if (it == arg.end()) {
      out.append(backslashes * 2, L'\\');  // they precede the closing quote
      break;
    }
    if (*it == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    out.push_back(*it);
  }
  out.push_back(L'"');
  return out;
}

// Every failure returns an invalid Handle and fills `error`.
Handle OpenForWrite(const std::string& path, unsigned mode, WriteOpen how, std::string& error, bool create) {
  auto fail = [&](const char* op, DWORD code) {
    error = std::string(op) + " " + path + ": " + SystemErrorText(code);
    return Handle();
  };
  const bool append = how == WriteOpen::Append;
  const bool ownerOnly = IsOwnerOnlyMode(mode);
  std::optional<OwnerOnlySecurity> security;
  if (ownerOnly) {
    security.emplace();
    // The security's own error is checked before any file is touched.
    if (!security->error().empty()) {
      error = "open " + path + ": " + security->error();
      return Handle();
    }
  }
  // WRITE_DAC is requested only for an owner-only Replace, which may have to re-apply the access
  // list to a file that already exists.
  const bool narrowExisting = ownerOnly && how == WriteOpen::Replace;
  // Append-only rights make every write land at the end of the file.
  const DWORD rights = (append ? FILE_APPEND_DATA | SYNCHRONIZE : GENERIC_WRITE) | FILE_READ_ATTRIBUTES |
                       (narrowExisting ? WRITE_DAC : 0);
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself rather than its target, so the reparse check
  // below sees it. Without `create`, OPEN_EXISTING fails on a missing file.
  Handle h(::CreateFileW(Widen(path).c_str(), rights, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         security ? security->attributes() : nullptr, create ? OPEN_ALWAYS : OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h.valid()) return fail("open", ::GetLastError());
  // OPEN_ALWAYS tells a file that was already there this way; only a new
  // file took the access list given above.
  const bool created = create && ::GetLastError() != ERROR_ALREADY_EXISTS;
  // `created` has to be read from GetLastError before this call, which can overwrite the last
  // error.
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!::GetFileInformationByHandleEx(h.get(), FileAttributeTagInfo, &tag, sizeof(tag))) {
    return fail("open", ::GetLastError());
  }
  if (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    error = "open " + path + ": a symbolic link stands at that name";
    return Handle();
  }
  // Pipes, consoles, devices and directories are rejected.
  if (::GetFileType(h.get()) != FILE_TYPE_DISK || (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    error = "open " + path + ": not a regular file";
    return Handle();
  }
  // Neither OPEN_ALWAYS nor OPEN_EXISTING truncates, so every mode other than Append cuts the file
  // to zero here.
  if (!append && !::SetEndOfFile(h.get())) return fail("truncate", ::GetLastError());
  // A newly created file already received the access list through the security attributes, so only
  // a file that existed gets it applied here.
  if (narrowExisting && !created) {
    if (std::string why = security->ApplyTo(h.get()); !why.empty()) {
      error = "open " + path + ": " + why;
      return Handle();
    }
  }
  return h;
}

}  // namespace quorvex::platform::detail

#endif  // _WIN32
