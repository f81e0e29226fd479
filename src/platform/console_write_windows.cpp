#ifdef _WIN32

#include "platform/win_util_windows.h"

#include <io.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>

#include "platform/console_write.h"
#include "platform/standard_streams.h"
#include "support/strings.h"

namespace quorvex::platform::detail {
namespace {

// The console that `out` writes to, or null for a pipe, a file or the null
// device (which the C runtime also takes for a terminal).
HANDLE ConsoleOf(std::FILE* out) {
  const int fd = ::_fileno(out);
  if (fd < 0) return nullptr;
  HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  DWORD mode = 0;
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr || !::GetConsoleMode(handle, &mode)) return nullptr;
  return handle;
}

// Where the whole characters of `text` end: before the start of a character
// that the end of the text cuts short, else at its end.
size_t WholeCharactersEnd(std::string_view text) {
  // A character takes at most four bytes: only the last three may start one
  // that is cut.
  for (size_t i = text.size() > 3 ? text.size() - 3 : 0; i < text.size(); ++i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0xC2 || lead > 0xF4) continue;
    bool wellFormed = false;
    const size_t length = support::Utf8SequenceAt(text, i, wellFormed);
    if (!wellFormed && i + length == text.size()) return i;
  }
  return text.size();
}

// Writes `text` to the console in pieces it takes (an older console refuses
// one very long write); `write` writes a piece and says how much it took.
template <class Char, class Write>
bool WritePieces(std::basic_string_view<Char> text, Write write) {
  constexpr size_t kPiece = 8192;
  while (!text.empty()) {
    size_t piece = std::min(text.size(), kPiece);
    // Never between the two halves of a character beyond 16 bits.
    if constexpr (sizeof(Char) == sizeof(wchar_t)) {
      if (piece < text.size() && IS_HIGH_SURROGATE(text[piece - 1])) --piece;
    }
    DWORD written = 0;
    if (!write(text.data(), static_cast<DWORD>(piece), &written) || written == 0) return false;
    text.remove_prefix(std::min<size_t>(written, text.size()));
  }
  return true;
}

// Writes `text` to the console: well-formed UTF-8 as its characters, and
// bytes that are not UTF-8 (a program's output in the console's own code
// page) as the bytes they are, which the console reads in that code page as
// it always has.
bool WriteToConsole(HANDLE console, std::string_view text) {
  while (!text.empty()) {
    bool utf8 = false;
    size_t run = 0;
    while (run < text.size()) {
      bool wellFormed = false;
      const size_t length = support::Utf8SequenceAt(text, run, wellFormed);
      if (run == 0) {
        utf8 = wellFormed;
      } else if (wellFormed != utf8) {
        break;
      }
      run += length;
    }
    const std::string_view part = text.substr(0, run);
    const bool written = utf8 ? WritePieces(std::wstring_view(Widen(part)),
                                            [console](const wchar_t* p, DWORD n, DWORD* done) {
                                              return ::WriteConsoleW(console, p, n, done, nullptr) != 0;
                                            })
                              : WritePieces(part, [console](const char* p, DWORD n, DWORD* done) {
                                  return ::WriteConsoleA(console, p, n, done, nullptr) != 0;
                                });
    if (!written) return false;
    text.remove_prefix(run);
  }
  return true;
}

std::mutex gConsoleMu;
// The bytes of a character that the last write to each stream ended inside.
std::map<std::FILE*, std::string> gCutCharacters;

}  // namespace

bool WriteWhole(std::FILE* out, std::string_view text) {
  // A program started without a standard handle writes there to nothing.
  // A Windows pipe or console is never left non-blocking by another
  // program: a write that returns short has failed.
  if (ClosedAtStart(out)) return true;
  HANDLE console = ConsoleOf(out);
  if (console == nullptr) {
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    return std::fflush(out) == 0 && written;
  }
  // What the C runtime holds for the stream goes first.
  if (std::fflush(out) != 0) return false;
  std::lock_guard<std::mutex> lock(gConsoleMu);
  std::string& cut = gCutCharacters[out];
  std::string whole = std::move(cut);
  whole.append(text);
  const size_t end = WholeCharactersEnd(whole);
  cut = whole.substr(end);
  whole.resize(end);
  return WriteToConsole(console, whole);
}

}  // namespace quorvex::platform::detail

#endif  // _WIN32
