// Internal to the platform layer on Windows: Winsock started for as long as
// a session object lives. The system counts the start-ups, so sessions nest
// and each one that started ends its own.
#pragma once

#ifdef _WIN32

#include <winsock2.h>

namespace quorvex::platform::detail {

class WinsockSession {
 public:
  WinsockSession() {
    WSADATA data;
    error_ = ::WSAStartup(MAKEWORD(2, 2), &data);
  }
  ~WinsockSession() {
    if (error_ == 0) ::WSACleanup();
  }
  WinsockSession(const WinsockSession&) = delete;
  WinsockSession& operator=(const WinsockSession&) = delete;

  // 0 once Winsock has started, else the code WSAStartup gave (no
  // WSAGetLastError then: Winsock is not there to hold one).
  int error() const { return error_; }

 private:
  int error_;
};

}  // namespace quorvex::platform::detail

#endif  // _WIN32
