#include "tunnel/httpserver/peer_watch.h"

#include <utility>

#include "support/start_thread.h"

namespace quorvex::httpserver {

PeerWatch::PeerWatch(platform::SocketHandle socket, std::function<void()> onGone) {
  auto started = support::StartThread([this, socket, onGone = std::move(onGone)] {
    if (platform::AwaitPeerGone(socket, done_)) onGone();
  });
  // Without a thread to spare the request is served unwatched: a peer that
  // leaves early only costs the work done for it.
  if (started.ok()) thread_ = std::move(*started);
}

PeerWatch::~PeerWatch() {
  done_.Raise();
  if (thread_.joinable()) thread_.join();
}

}  // namespace quorvex::httpserver
