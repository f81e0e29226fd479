/*
 * Windows versions of the loopback port probe and the exclusive listen option, built on Winsock.
 */
#ifdef _WIN32

#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/local_port.h"
#include "platform/winsock_windows.h"

namespace quorvex::platform {

bool LoopbackPortAnswers(int port, std::chrono::milliseconds timeout) {
  if (port <= 0 || port > 65535) return false;
  // Winsock has to be started before any socket call, and this session lasts for the whole probe.
  const detail::WinsockSession winsock;
  if (winsock.error() != 0) return false;
  bool answered = false;
  SOCKET sock = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (sock != INVALID_SOCKET) {
    u_long nonBlocking = 1;
    ::ioctlsocket(sock, FIONBIO, &nonBlocking);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<u_short>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
      answered = true;
    } else if (WSAGetLastError() == WSAEWOULDBLOCK) {
      fd_set writable;
      fd_set failed;
      FD_ZERO(&writable);
      FD_ZERO(&failed);
      FD_SET(sock, &writable);
      FD_SET(sock, &failed);
      timeval tv{};
      // The timeout is split into seconds and microseconds, so 1500 ms becomes 1 s and 500000 µs.
      tv.tv_sec = static_cast<long>(timeout.count() / 1000);
      tv.tv_usec = static_cast<long>((timeout.count() % 1000) * 1000);
      // A refused connection shows up in the failed set, so only a writable socket counts as an
      // answer.
      answered = ::select(0, nullptr, &writable, &failed, &tv) > 0 && FD_ISSET(sock, &writable);
    }
    ::closesocket(sock);
  }
  return answered;
}

void SetExclusiveListenOptions(std::intptr_t socket) {
  // Nobody else may bind the port while we hold it.
  BOOL yes = TRUE;
  ::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
               sizeof(yes));
}

}  // namespace quorvex::platform

#endif  // _WIN32
