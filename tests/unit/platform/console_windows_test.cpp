// The console writer on a Windows console: a console screen buffer of the
// test's own takes the program's text, and the test reads back the
// characters its cells hold (ReadConsoleOutputCharacterW), with the console's
// output code page set to a legacy one (437), as a Windows console has it by
// default: UTF-8 written as bytes would show there as other characters.
#ifdef _WIN32

#include <fcntl.h>
#include <io.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/console_output.h"
#include "platform/win_util_windows.h"

namespace quorvex::platform {
namespace {

// A console screen buffer of the test's own, on the console the test runs
// on, with a C stream that writes to it.
class ConsoleScreen {
 public:
  ConsoleScreen() {
    codePage_ = ::GetConsoleOutputCP();
    if (codePage_ == 0) return;
    (void)::SetConsoleOutputCP(437);
    buffer_ = ::CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          CONSOLE_TEXTMODE_BUFFER, nullptr);
    if (buffer_ == INVALID_HANDLE_VALUE) return;
    HANDLE written = nullptr;
    // The stream owns a handle of its own, closed with it.
    if (!::DuplicateHandle(::GetCurrentProcess(), buffer_, ::GetCurrentProcess(), &written, 0, FALSE,
                           DUPLICATE_SAME_ACCESS)) {
      return;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(written), _O_WRONLY | _O_BINARY);
    if (fd >= 0) stream_ = ::_fdopen(fd, "wb");
  }
  ~ConsoleScreen() {
    if (stream_ != nullptr) std::fclose(stream_);
    if (buffer_ != INVALID_HANDLE_VALUE) ::CloseHandle(buffer_);
    if (codePage_ != 0) (void)::SetConsoleOutputCP(codePage_);
  }
  ConsoleScreen(const ConsoleScreen&) = delete;
  ConsoleScreen& operator=(const ConsoleScreen&) = delete;

  std::FILE* stream() const { return stream_; }

  // The text of the buffer's first `rows` rows, as UTF-8, each row without
  // its trailing blanks and ended by "\n".
  std::string Rows(short rows) const {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(buffer_, &info)) return "(no screen buffer information)";
    std::string text;
    std::vector<wchar_t> cells(static_cast<size_t>(info.dwSize.X));
    for (short y = 0; y < rows; ++y) {
      DWORD read = 0;
      if (!::ReadConsoleOutputCharacterW(buffer_, cells.data(), static_cast<DWORD>(cells.size()), COORD{0, y}, &read)) {
        return "(the buffer could not be read)";
      }
      std::wstring row(cells.data(), read);
      while (!row.empty() && row.back() == L' ') row.pop_back();
      text += detail::Narrow(row) + "\n";
    }
    return text;
  }

 private:
  UINT codePage_ = 0;
  HANDLE buffer_ = INVALID_HANDLE_VALUE;
  std::FILE* stream_ = nullptr;
};

TEST(WindowsConsole, ShowsEachCharacterAsWrittenWhereverItsBytesAreCut) {
  if (::GetConsoleOutputCP() == 0) {
    GTEST_SKIP() << "no console: wine gives a program one only when it starts on a terminal (the end-to-end "
                    "suite's console test runs there)";
  }
  ConsoleScreen screen;
  ASSERT_NE(screen.stream(), nullptr) << "no console screen buffer: " << ::GetLastError();
  // Each line written in pieces: whole, then every character beyond ASCII cut
  // between two writes (the command tree writes a character at a time), and
  // one beyond 16 bits.
  const std::vector<std::vector<std::string>> lines = {
      {"\xe2\x9c\x94 [1]  \xc3\x89tape \xc3\xa9t\xc3\xa9 (2s)\n"},
      {"caf", "\xc3", "\xa9 ", "\xe2", "\x9c", "\x94", " ", "\xe2\x9c", "\x94\n"},
      {"\xe2\xa0\x8b d\xc3\xa9j\xc3\xa0 \xf0\x90", "\x90\x80!\n"},
      // A program's output in the console's own code page (437: 0x82 is
      // "é") is no UTF-8: it goes as the bytes it is.
      {"caf\x82 ", "\x82t\x82\n"},
  };
  for (const auto& pieces : lines) {
    for (const std::string& piece : pieces) ASSERT_TRUE(WriteOutput(screen.stream(), piece)) << piece;
  }
  EXPECT_EQ(screen.Rows(4),
            "\xe2\x9c\x94 [1]  \xc3\x89tape \xc3\xa9t\xc3\xa9 (2s)\n"
            "caf\xc3\xa9 \xe2\x9c\x94 \xe2\x9c\x94\n"
            "\xe2\xa0\x8b d\xc3\xa9j\xc3\xa0 \xf0\x90\x90\x80!\n"
            "caf\xc3\xa9 \xc3\xa9t\xc3\xa9\n");
  EXPECT_EQ(ClosedOutput(), Output::None);
}

}  // namespace
}  // namespace quorvex::platform

#endif  // _WIN32
