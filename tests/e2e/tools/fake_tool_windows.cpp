// The Windows stand-in for a tool that the end-to-end suite fakes with a
// script (a fake Maven, an upload tool, a helper). Under wine a Windows
// program cannot run a Linux script and wait for it, so this program, copied
// where the tool belongs and started as the tool would be, hands its run to
// the suite's relay (tests/e2e/tool_relay.py) on loopback: its arguments as
// the C runtime splits them, its working folder and environment, and its
// standard input; the relay runs the script and sends back the script's
// output as it comes and its exit status, which this program ends with.
//
// The relay's port and the script it runs are written into this program's
// own bytes, after a marker (kTarget), by the harness that copies it: the
// copy keeps them wherever the product puts it, a downloaded helper
// included.
//
// Frames, both ways: one type byte, a 4-byte little-endian length, the bytes.
//   to the relay:   'H' header: NUL-ended UTF-8 fields (script, working
//                   folder, argument count, arguments, then KEY=VALUE
//                   entries of the environment); 'I' standard input; 'E' its
//                   end.
//   from the relay: 'O' standard output; 'R' standard error; 'X' the exit
//                   status (4 bytes).

#include <winsock2.h>
#include <ws2tcpip.h>
// winsock2.h first: windows.h alone brings the old winsock.h.
#include <shellapi.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// The marker, then "<port>\n<script>" written over the zeros by the harness.
volatile char kTarget[1100] = "QVX-FAKE-TOOL-TARGET:";
constexpr size_t kMarkerSize = sizeof("QVX-FAKE-TOOL-TARGET:") - 1;

std::string Narrow(const wchar_t* text, int size = -1) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text, size, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n : 0, '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text, size, out.data(), n, nullptr, nullptr);
  if (size < 0 && !out.empty()) out.pop_back();  // the NUL that -1 counts
  return out;
}

void Fail(const std::string& why) {
  std::string line = "fake tool: " + why + "\n";
  DWORD n = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()), &n, nullptr);
  ExitProcess(126);
}

bool SendAll(SOCKET s, const char* data, size_t size) {
  while (size > 0) {
    int n = send(s, data, static_cast<int>(size), 0);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool RecvAll(SOCKET s, char* data, size_t size) {
  while (size > 0) {
    int n = recv(s, data, static_cast<int>(size), 0);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool SendFrame(SOCKET s, char type, const std::string& payload) {
  char head[5] = {type};
  uint32_t size = static_cast<uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) head[1 + i] = static_cast<char>((size >> (8 * i)) & 0xff);
  return SendAll(s, head, sizeof head) && SendAll(s, payload.data(), payload.size());
}

std::string Header(const std::string& script) {
  std::string out;
  auto field = [&out](const std::string& f) {
    out += f;
    out.push_back('\0');
  };
  field(script);
  wchar_t cwd[32768];
  DWORD n = GetCurrentDirectoryW(32768, cwd);
  field(n > 0 && n < 32768 ? Narrow(cwd, static_cast<int>(n)) : std::string());
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr) Fail("cannot read the command line");
  field(std::to_string(argc > 0 ? argc - 1 : 0));
  for (int i = 1; i < argc; ++i) field(Narrow(argv[i]));
  LocalFree(argv);
  wchar_t* env = GetEnvironmentStringsW();
  for (const wchar_t* e = env; e && *e; e += wcslen(e) + 1) {
    if (*e != L'=') field(Narrow(e));  // "=C:=C:\..." entries are the shell's, not variables
  }
  FreeEnvironmentStringsW(env);
  return out;
}

void Write(DWORD which, const std::string& data) {
  HANDLE h = GetStdHandle(which);
  size_t off = 0;
  while (off < data.size()) {
    DWORD n = 0;
    if (!WriteFile(h, data.data() + off, static_cast<DWORD>(data.size() - off), &n, nullptr) || n == 0) return;
    off += n;
  }
}

}  // namespace

int main() {
  std::string target(const_cast<const char*>(kTarget) + kMarkerSize);
  size_t newline = target.find('\n');
  if (newline == std::string::npos) Fail("no relay written into this copy");
  std::string port = target.substr(0, newline), script = target.substr(newline + 1);

  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) Fail("no sockets");
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo("127.0.0.1", port.c_str(), &hints, &found) != 0 || found == nullptr) Fail("bad relay port " + port);
  SOCKET s = socket(found->ai_family, found->ai_socktype, found->ai_protocol);
  if (s == INVALID_SOCKET || connect(s, found->ai_addr, static_cast<int>(found->ai_addrlen)) != 0) {
    Fail("cannot reach the relay on port " + port);
  }
  freeaddrinfo(found);
  if (!SendFrame(s, 'H', Header(script))) Fail("the relay closed the connection");

  // Standard input goes on while the output comes back; the process ends
  // with the script's status whether or not its input was read to the end.
  std::thread([s] {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    char buf[65536];
    DWORD n = 0;
    while (in != nullptr && in != INVALID_HANDLE_VALUE && ReadFile(in, buf, sizeof buf, &n, nullptr) && n > 0) {
      if (!SendFrame(s, 'I', std::string(buf, n))) return;
    }
    SendFrame(s, 'E', std::string());
  }).detach();

  for (;;) {
    unsigned char head[5];
    if (!RecvAll(s, reinterpret_cast<char*>(head), sizeof head)) Fail("the relay ended the run");
    uint32_t size = head[1] | (head[2] << 8) | (head[3] << 16) | (static_cast<uint32_t>(head[4]) << 24);
    std::string payload(size, '\0');
    if (!RecvAll(s, payload.data(), size)) Fail("the relay ended the run");
    if (head[0] == 'O') Write(STD_OUTPUT_HANDLE, payload);
    if (head[0] == 'R') Write(STD_ERROR_HANDLE, payload);
    if (head[0] == 'X' && size == 4) {
      auto* b = reinterpret_cast<unsigned char*>(payload.data());
      ExitProcess(b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24));
    }
  }
}
