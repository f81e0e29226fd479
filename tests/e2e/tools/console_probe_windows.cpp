// A Windows console screen for the end-to-end suite's console tests: on the
// console it runs on (wine gives a program one when it starts on a
// terminal), this program makes a screen buffer of its own, sets the
// console's output code page to 437, a Windows console's default (UTF-8
// written as bytes would show there as other characters), runs the program
// its arguments name with its output and errors on that screen, then writes
// the characters the screen holds, read back cell by cell
// (ReadConsoleOutputCharacterW), as UTF-8 lines without their trailing
// blanks, to the file named first. It ends with the program's exit status.
//
// Usage: console-probe.exe <screen file> <program> [arguments...]

#include <windows.h>
// windows.h first: shellapi.h builds on it.
#include <shellapi.h>

#include <string>
#include <vector>

namespace {

void Fail(const char* why) {
  DWORD code = GetLastError();
  std::string line = std::string("console probe: ") + why + " (error " + std::to_string(code) + ")\n";
  DWORD n = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()), &n, nullptr);
  ExitProcess(125);
}

// One argument quoted as the C runtime splits a command line.
std::wstring Quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n : 0, '\0');
  if (n > 0)
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

HANDLE OpenConsole(const wchar_t* name) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                     nullptr);
}

}  // namespace

int wmain() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr || argc < 3) Fail("usage: console-probe.exe <screen file> <program> [arguments...]");

  if (GetConsoleOutputCP() == 0) Fail("no console: start this program on a console (under wine, on a terminal)");
  if (!SetConsoleOutputCP(437)) Fail("the console's code page cannot be set");
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE screen = CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                            CONSOLE_TEXTMODE_BUFFER, nullptr);
  HANDLE input = OpenConsole(L"CONIN$");
  if (screen == INVALID_HANDLE_VALUE || input == INVALID_HANDLE_VALUE) Fail("the console cannot be opened");
  // Room for a whole run's lines, so that none scrolls out of the buffer.
  SetConsoleScreenBufferSize(screen, COORD{200, 3000});

  std::wstring line;
  for (int i = 2; i < argc; ++i) line += (i > 2 ? L" " : L"") + Quoted(argv[i]);
  STARTUPINFOW start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = input;
  start.hStdOutput = screen;
  start.hStdError = screen;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start, &process)) {
    Fail("the program did not start");
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 1;
  GetExitCodeProcess(process.hProcess, &status);

  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(screen, &info)) Fail("the screen cannot be read");
  std::string text;
  std::vector<wchar_t> cells(static_cast<size_t>(info.dwSize.X));
  for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
    DWORD read = 0;
    if (!ReadConsoleOutputCharacterW(screen, cells.data(), static_cast<DWORD>(cells.size()), COORD{0, y}, &read)) {
      Fail("a row of the screen cannot be read");
    }
    std::wstring row(cells.data(), read);
    while (!row.empty() && row.back() == L' ') row.pop_back();
    text += Utf8(row) + "\n";
  }
  HANDLE file = CreateFileW(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  if (file == INVALID_HANDLE_VALUE ||
      !WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) {
    Fail("the screen file cannot be written");
  }
  CloseHandle(file);
  return static_cast<int>(status);
}
