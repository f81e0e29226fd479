/*
 * Converts legacy-encoded text to UTF-8 with the Windows converter. The encoding name is looked up
 * as a code page, the bytes are turned into UTF-16 with MultiByteToWideChar, and the result goes
 * through Narrow to reach UTF-8. Names missing from the table are reported as unsupported.
 */
#ifdef _WIN32

#include <map>

#include "platform/transcode.h"
#include "platform/win_util_windows.h"
#include "support/format.h"

namespace quorvex::platform {

namespace {

// The system code page of each legacy encoding.
UINT CodePage(std::string_view encoding) {
  // The keys are case-sensitive canonical names, so "shift_jis" does not find "Shift_JIS".
  // std::less<> lets the string_view be looked up directly.
  static const std::map<std::string, UINT, std::less<>> pages = {
      {"IBM866", 866},
      {"ISO-8859-2", 28592},
      {"ISO-8859-3", 28593},
      {"ISO-8859-4", 28594},
      {"ISO-8859-5", 28595},
      {"ISO-8859-6", 28596},
      {"ISO-8859-7", 28597},
      {"ISO-8859-8", 28598},
      {"ISO-8859-8-I", 38598},
      {"ISO-8859-10", 28600},
      {"ISO-8859-13", 28603},
      {"ISO-8859-14", 28604},
      {"ISO-8859-15", 28605},
      {"ISO-8859-16", 28606},
      {"KOI8-R", 20866},
      {"KOI8-U", 21866},
      {"macintosh", 10000},
      {"windows-874", 874},
      {"windows-1250", 1250},
      {"windows-1251", 1251},
      {"windows-1252", 1252},
      {"windows-1253", 1253},
      {"windows-1254", 1254},
      {"windows-1255", 1255},
      {"windows-1256", 1256},
      {"windows-1257", 1257},
      {"windows-1258", 1258},
      {"x-mac-cyrillic", 10007},
      {"GBK", 936},
      {"gb18030", 54936},
      {"Big5", 950},
      {"EUC-JP", 20932},
      {"ISO-2022-JP", 50220},
      {"Shift_JIS", 932},
      {"EUC-KR", 949},
  };
  auto it = pages.find(encoding);
  // 0 is the not-found mark that TranscodeToUtf8 checks for.
  return it != pages.end() ? it->second : 0;
}

}  // namespace

support::Result<std::string> TranscodeToUtf8(std::string_view bytes, std::string_view encoding) {
  const UINT page = CodePage(encoding);
  if (page == 0) return support::Errorf("encoding %s is not supported", std::string(encoding));
  // The early return keeps a zero length from ever reaching MultiByteToWideChar, which fails on
  // zero-length input and would otherwise be reported as invalid text.
  if (bytes.empty()) return std::string();
  const int size = static_cast<int>(bytes.size());
  // The ISO-2022 code pages take no flags at all.
  const DWORD flags = page == 50220 ? 0 : MB_ERR_INVALID_CHARS;
  // The first call, with a null buffer, returns the needed count of UTF-16 units. With
  // MB_ERR_INVALID_CHARS, invalid input makes it return 0.
  const int wide = ::MultiByteToWideChar(page, flags, bytes.data(), size, nullptr, 0);
  if (wide <= 0) return support::Errorf("text is not valid %s", std::string(encoding));
  std::wstring text(static_cast<size_t>(wide), L'\0');
  ::MultiByteToWideChar(page, flags, bytes.data(), size, text.data(), wide);
  return detail::Narrow(text);
}

}  // namespace quorvex::platform

#endif
