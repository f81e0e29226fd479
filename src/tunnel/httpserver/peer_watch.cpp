#include "tunnel/httpserver/peer_watch.h"

#include <utility>

namespace quorvex::httpserver {

PeerWatch::PeerWatch(platform::SocketHandle socket, std::function<void()> onGone)
    : thread_([this, socket, onGone = std::move(onGone)] {
        if (platform::AwaitPeerGone(socket, done_)) onGone();
      }) {}

PeerWatch::~PeerWatch() {
  done_.Raise();
  thread_.join();
}

}  // namespace quorvex::httpserver
