// Watches the connection of a request while the request is served, so that
// work done for a peer that has gone (it closed its connection) is stopped
// rather than finished for nobody.
#pragma once

#include <functional>
#include <thread>

#include "platform/server_socket.h"

namespace quorvex::httpserver {

class PeerWatch {
 public:
  // Runs `onGone` on the watch's own thread once the peer of `socket` has
  // gone; never once the watch has ended. When no thread can start, nothing
  // is watched.
  PeerWatch(platform::SocketHandle socket, std::function<void()> onGone);
  // Ends the watch and joins its thread.
  ~PeerWatch();
  PeerWatch(const PeerWatch&) = delete;
  PeerWatch& operator=(const PeerWatch&) = delete;

 private:
  platform::StopSignal done_;
  std::thread thread_;  // not joinable when it could not start
};

}  // namespace quorvex::httpserver
