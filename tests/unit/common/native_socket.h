// The system's own stream sockets, for the tests' loopback servers and port
// holders: one name for each call where Winsock and POSIX differ.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/winsock_windows.h"
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstddef>

namespace quorvex::testing::sockets {

#ifdef _WIN32
using Native = SOCKET;
inline constexpr Native kNone = INVALID_SOCKET;
inline constexpr int kShutBoth = SD_BOTH;
inline constexpr int kNoSignal = 0;  // Winsock raises no signal for a closed peer

inline void Close(Native s) {
  ::closesocket(s);
}
inline int Poll(pollfd* fds, std::size_t count, int timeoutMs) {
  return ::WSAPoll(fds, static_cast<ULONG>(count), timeoutMs);
}

// Winsock counts its users: an object of this type is one for as long as it
// lives.
class User : platform::detail::WinsockSession {};
#else
using Native = int;
inline constexpr Native kNone = -1;
inline constexpr int kShutBoth = SHUT_RDWR;
inline constexpr int kNoSignal = MSG_NOSIGNAL;

inline void Close(Native s) {
  ::close(s);
}
inline int Poll(pollfd* fds, std::size_t count, int timeoutMs) {
  return ::poll(fds, count, timeoutMs);
}

class User {};
#endif

}  // namespace quorvex::testing::sockets
